#include "linux/X11Clipboard.h"

#include <QDeadlineTimer>
#include <QList>
#include <QSocketNotifier>

#include "linux/X11Connection.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>

#include <poll.h>

namespace {
// A foreign owner that does not answer a conversion within this time counts as holding nothing.
constexpr int conversionTimeoutMs = 2000;
// The most we read from a foreign owner for one type (large images come incrementally).
constexpr qsizetype maxTransferBytes = 64 * 1024 * 1024;

// Text targets in order of preference, all read as UTF-8 except STRING (Latin-1).
const char* const textTargets[] = {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING", "TEXT"};
} // namespace

std::unique_ptr<X11Clipboard> X11Clipboard::create() {
    Display* display = x11::openDisplay();
    if (!display)
        return nullptr;
    int eventBase = 0, errorBase = 0;
    if (!XFixesQueryExtension(display, &eventBase, &errorBase)) {
        XCloseDisplay(display);
        return nullptr;
    }
    int major = 5, minor = 0;
    XFixesQueryVersion(display, &major, &minor);
    return std::unique_ptr<X11Clipboard>(new X11Clipboard(display, eventBase));
}

X11Clipboard::X11Clipboard(Display* display, int xfixesEventBase)
    : m_display(display), m_xfixesEventBase(xfixesEventBase) {
    m_clipboard = x11::atom(display, "CLIPBOARD");
    m_targets = x11::atom(display, "TARGETS");
    m_incr = x11::atom(display, "INCR");
    m_utf8 = x11::atom(display, "UTF8_STRING");
    m_property = x11::atom(display, "VANTIRO_SELECTION");
    m_timestamp = x11::atom(display, "VANTIRO_TIMESTAMP");
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    m_window = XCreateWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                             CopyFromParent, CWEventMask, &attributes);
    XFixesSelectSelectionInput(display, m_window, m_clipboard,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XSync(display, False);
    m_notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(display), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { drain(); });
}

X11Clipboard::~X11Clipboard() {
    m_notifier.reset();
    XDestroyWindow(m_display, m_window);
    XCloseDisplay(m_display);
}

Window X11Clipboard::owner() const {
    return XGetSelectionOwner(m_display, m_clipboard);
}

bool X11Clipboard::primaryHeldBy(Window topLevel, long long pid) {
    Display* display = x11::sharedDisplay();
    if (!display || topLevel == None)
        return false;
    x11::ErrorTrap trap(display);
    const Window owner = XGetSelectionOwner(display, XA_PRIMARY);
    const Atom pidAtom = x11::atom(display, "_NET_WM_PID");
    const Window root = DefaultRootWindow(display);
    // xterm and rxvt-unicode own it with an inner widget window: walk up to the top level.
    for (Window window = owner; window != None && window != root;) {
        if (window == topLevel)
            return true;
        const x11::Property windowPid = x11::readProperty(display, window, pidAtom, XA_CARDINAL);
        if (windowPid.ok && windowPid.format == 32 && windowPid.items >= 1)
            return pid > 0 && (long long)(*reinterpret_cast<const unsigned long*>(windowPid.bytes.constData())) == pid;
        Window rootReturn = None, parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &rootReturn, &parent, &children, &count))
            break;
        if (children)
            XFree(children);
        window = parent;
    }
    trap.failed();
    return false;
}

void X11Clipboard::disown() {
    XSetSelectionOwner(m_display, m_clipboard, None, CurrentTime);
    XSync(m_display, False);
}

unsigned long X11Clipboard::serverTime() {
    XChangeProperty(m_display, m_window, m_timestamp, XA_INTEGER, 32, PropModeAppend, nullptr, 0);
    XFlush(m_display);
    XEvent event;
    const bool answered = waitForEvent(
        PropertyNotify, [&](const XEvent& e) { return e.xproperty.atom == m_timestamp; }, event);
    return answered ? event.xproperty.time : 0;
}

void X11Clipboard::drain() {
    while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        handle(event);
    }
}

void X11Clipboard::handle(const XEvent& event) {
    if (event.type != m_xfixesEventBase + XFixesSelectionNotify)
        return; // late answers to conversions we gave up on
    const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
    if (notify.selection != m_clipboard || !m_handler)
        return;
    OwnerChange change;
    change.owner = notify.owner;
    change.ownerLeft = notify.subtype != XFixesSetSelectionOwnerNotify;
    if (change.ownerLeft)
        change.owner = None;
    m_handler(change);
}

bool X11Clipboard::waitForEvent(int type, const std::function<bool(const XEvent&)>& matches, XEvent& out) {
    QDeadlineTimer deadline(conversionTimeoutMs);
    for (;;) {
        // Take the wanted event out of the queue; leave everything else for drain().
        QList<XEvent> others;
        bool found = false;
        while (XCheckTypedWindowEvent(m_display, m_window, type, &out)) {
            if (matches(out)) {
                found = true;
                break;
            }
            others.append(out);
        }
        for (auto it = others.rbegin(); it != others.rend(); ++it)
            XPutBackEvent(m_display, &*it);
        if (found)
            return true;
        const qint64 remaining = deadline.remainingTime();
        if (remaining <= 0)
            return false;
        pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
        ::poll(&fd, 1, int(qMin<qint64>(remaining, 50)));
        XEventsQueued(m_display, QueuedAfterReading);
    }
}

std::optional<QByteArray> X11Clipboard::convert(Atom target) {
    if (owner() == None)
        return std::nullopt;
    XDeleteProperty(m_display, m_window, m_property);
    XConvertSelection(m_display, m_clipboard, target, m_property, m_window, CurrentTime);
    XFlush(m_display);
    XEvent event;
    const bool answered = waitForEvent(
        SelectionNotify,
        [&](const XEvent& e) { return e.xselection.selection == m_clipboard && e.xselection.target == target; }, event);
    if (!answered || event.xselection.property == None)
        return std::nullopt;
    x11::Property prop = x11::readProperty(m_display, m_window, m_property, AnyPropertyType, true);
    if (!prop.ok)
        return std::nullopt;
    if (prop.type == m_incr)
        return readIncremental(m_property);
    if (prop.format == 32) {
        // Atom lists come as longs; hand them on as 32-bit values.
        QByteArray packed;
        const auto* longs = reinterpret_cast<const long*>(prop.bytes.constData());
        for (unsigned long i = 0; i < prop.items; ++i) {
            const quint32 value = quint32(longs[i]);
            packed.append(reinterpret_cast<const char*>(&value), sizeof value);
        }
        return packed;
    }
    return prop.bytes;
}

std::optional<QByteArray> X11Clipboard::readIncremental(Atom property) {
    // The owner sends chunks as new values of the property, ending with an empty one.
    QByteArray out;
    for (;;) {
        XEvent event;
        const bool arrived = waitForEvent(
            PropertyNotify,
            [&](const XEvent& e) { return e.xproperty.atom == property && e.xproperty.state == PropertyNewValue; },
            event);
        if (!arrived)
            return std::nullopt;
        x11::Property chunk = x11::readProperty(m_display, m_window, property, AnyPropertyType, true);
        if (!chunk.ok)
            continue; // a notification from before the transfer began; the property is gone

        if (chunk.bytes.isEmpty())
            return out;
        out += chunk.bytes;
        if (out.size() > maxTransferBytes)
            return std::nullopt;
    }
}

QStringList X11Clipboard::types() {
    QStringList out;
    const auto targets = convert(m_targets);
    if (!targets)
        return out;
    bool text = false;
    for (qsizetype i = 0; i + 4 <= targets->size(); i += 4) {
        quint32 value;
        memcpy(&value, targets->constData() + i, 4);
        const QString name = x11::atomName(m_display, Atom(value));
        if (name.isEmpty() || name == QLatin1String("TARGETS") || name == QLatin1String("MULTIPLE") ||
            name == QLatin1String("TIMESTAMP") || name == QLatin1String("SAVE_TARGETS"))
            continue;
        for (const char* t : textTargets) {
            if (name == QLatin1String(t))
                text = true;
        }
        if (!out.contains(name))
            out.append(name);
    }
    if (text && !out.contains(QStringLiteral("text/plain")))
        out.prepend(QStringLiteral("text/plain"));
    return out;
}

std::optional<QByteArray> X11Clipboard::data(const QString& mimeType) {
    if (mimeType == QLatin1String("text/plain")) {
        const QStringList offered = types();
        for (const char* t : textTargets) {
            if (!offered.contains(QLatin1String(t)))
                continue;
            auto bytes = convert(x11::atom(m_display, t));
            if (!bytes)
                continue;
            if (qstrcmp(t, "STRING") == 0)
                return QString::fromLatin1(*bytes).toUtf8();
            return bytes;
        }
        return std::nullopt;
    }
    return convert(x11::atom(m_display, mimeType.toLatin1().constData()));
}
