#include <QGuiApplication>

#include "linux/X11Connection.h"

#include <mutex>
#include <set>

namespace x11 {
namespace {

std::mutex trapMutex;
std::set<Display*> ourDisplays;
int errorCount = 0;
XErrorHandler previousHandler = nullptr;

int recordError(Display* display, XErrorEvent* event) {
    {
        std::lock_guard lock(trapMutex);
        if (ourDisplays.count(display)) {
            ++errorCount;
            return 0;
        }
    }
    return previousHandler ? previousHandler(display, event) : 0;
}

} // namespace

Display* openDisplay() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    const char* name = nullptr;
    QByteArray qtName;
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
        if (Display* qtDisplay = x11->display()) {
            qtName = DisplayString(qtDisplay);
            name = qtName.constData();
        }
    }
    Display* display = XOpenDisplay(name);
    if (!display)
        return nullptr;
    std::lock_guard lock(trapMutex);
    if (ourDisplays.empty()) {
        XErrorHandler previous = XSetErrorHandler(recordError);
        if (previous != recordError)
            previousHandler = previous;
    }
    ourDisplays.insert(display);
    return display;
}

Display* sharedDisplay() {
    static Display* display = openDisplay();
    return display;
}

ErrorTrap::ErrorTrap(Display* display) : m_display(display) {
    std::lock_guard lock(trapMutex);
    m_previousErrors = errorCount;
}

ErrorTrap::~ErrorTrap() = default;

bool ErrorTrap::failed() {
    XSync(m_display, False);
    std::lock_guard lock(trapMutex);
    return errorCount != m_previousErrors;
}

Atom atom(Display* display, const char* name) {
    return XInternAtom(display, name, False);
}

QString atomName(Display* display, Atom value) {
    if (value == None)
        return {};
    char* name = XGetAtomName(display, value);
    if (!name)
        return {};
    QString out = QString::fromLatin1(name);
    XFree(name);
    return out;
}

Property readProperty(Display* display, Window window, Atom property, Atom type, bool deleteAfter) {
    Property out;
    ErrorTrap trap(display);
    Atom actualType = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, window, property, 0, 0x1fffffff, deleteAfter ? True : False, type,
                                          &actualType, &format, &items, &after, &data);
    if (status != Success || trap.failed() || actualType == None) {
        if (data)
            XFree(data);
        return out;
    }
    const qsizetype unit = format == 32 ? qsizetype(sizeof(long)) : format == 16 ? qsizetype(sizeof(short)) : 1;
    out.type = actualType;
    out.format = format;
    out.items = items;
    if (data) {
        out.bytes = QByteArray(reinterpret_cast<const char*>(data), qsizetype(items) * unit);
        XFree(data);
    }
    out.ok = true;
    return out;
}

} // namespace x11
