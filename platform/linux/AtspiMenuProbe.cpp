#include "platform/MenuProbe.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QList>
#include <QMetaObject>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include <atspi/atspi.h>
// Needs the declarations atspi.h brings in first.
#include <atspi/atspi-gmain.h>
#include <dlfcn.h>

namespace {
// The probe thread's own context, once it has one.
std::atomic<GMainContext*> probeContext{nullptr};
} // namespace

// libatspi hands each connection it opens by itself (the accessibility bus as it starts, an
// application's direct connection once the application offers one) to the default GLib context,
// which the GUI thread dispatches: the GUI thread then filled the library's caches while the probe
// thread read them (a lost entry, a crash). The library's own calls go through this exported name,
// so the program's definition takes them and gives those connections to the probe's context.
extern "C" void atspi_dbus_connection_setup_with_g_main(DBusConnection* connection, GMainContext* context) {
    using Setup = void (*)(DBusConnection*, GMainContext*);
    static const Setup library = reinterpret_cast<Setup>(dlsym(RTLD_NEXT, "atspi_dbus_connection_setup_with_g_main"));
    GMainContext* own = probeContext.load();
    if (own && (!context || context == g_main_context_default()))
        context = own;
    if (library)
        library(connection, context);
}

namespace {

// Bounds on what one probe reads: each call waits at most callTimeoutMs (less when the probe's
// own deadline is nearer), and the whole probe ends at MenuProbe::probeLimit.
constexpr int callTimeoutMs = 250;
constexpr int drainLimitMs = 50;
constexpr int maxSearchDepth = 4; // application > window > (filler) > menu bar
constexpr int maxSearchNodes = 400;
constexpr int maxMenuDepth = 10;
constexpr int maxMenuNodes = 3000;
constexpr int maxFocusDepth = 40;
constexpr int maxFocusNodes = 3000;

struct ObjectUnref {
    void operator()(gpointer p) const {
        if (p)
            g_object_unref(p);
    }
};
using Ref = std::unique_ptr<AtspiAccessible, ObjectUnref>;
struct ErrorFree {
    void operator()(GError* e) const {
        if (e)
            g_error_free(e);
    }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
struct CharsFree {
    void operator()(gchar* s) const { g_free(s); }
};
using CharsPtr = std::unique_ptr<gchar, CharsFree>;

struct TimedOut {};

// Runs `move` on the GUI thread and waits for it. libatspi hands the accessibility bus and each
// application connection it opens to the default GLib context, which Qt dispatches on the GUI
// thread; moving one away from another thread freed its set-up while the GUI thread could be
// inside it (a crash). The GUI thread cannot be inside it while it runs this.
template <typename F> void onGuiThread(F move) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        move();
        return;
    }
    QMetaObject::invokeMethod(app, move, Qt::BlockingQueuedConnection);
}

// The connections already moved, each held so that its address is not reused. Probe thread only.
QSet<DBusConnection*>& movedConnections() {
    static QSet<DBusConnection*> moved;
    return moved;
}

// libatspi opens a direct connection to each application it meets, on the default context: the
// GUI thread would then read the application's answers, and wait on the connection while this
// thread's call holds it. Each one is moved to the probe thread's own context, once, before it
// carries a call.
void rehome(AtspiAccessible* a, GMainContext* context) {
    if (!a || !context)
        return;
    AtspiApplication* app = a->parent.app;
    if (!app || !app->bus || movedConnections().contains(app->bus))
        return;
    DBusConnection* bus = dbus_connection_ref(app->bus);
    onGuiThread([bus, context] { atspi_dbus_connection_setup_with_g_main(bus, context); });
    movedConnections().insert(bus);
}

// One probe's reads, on the probe thread. Every call first checks the deadline, and gives up the
// whole probe once it has passed.
class Reader {
public:
    Reader(QDeadlineTimer deadline, GMainContext* context) : m_deadline(deadline), m_context(context) {}

    void beforeCall() const {
        const qint64 left = m_deadline.remainingTime();
        if (left == 0)
            throw TimedOut{};
        atspi_set_timeout(int(std::clamp<qint64>(left, 1, callTimeoutMs)), callTimeoutMs);
    }
    void beforeCall(AtspiAccessible* a) const {
        beforeCall();
        rehome(a, m_context);
    }

    AtspiRole roleOf(AtspiAccessible* a) const {
        beforeCall(a);
        GError* raw = nullptr;
        const AtspiRole role = atspi_accessible_get_role(a, &raw);
        return ErrorPtr(raw) ? ATSPI_ROLE_INVALID : role;
    }

    int childCount(AtspiAccessible* a) const {
        beforeCall(a);
        GError* raw = nullptr;
        const int n = atspi_accessible_get_child_count(a, &raw);
        return ErrorPtr(raw) ? -1 : n;
    }

    Ref childAt(AtspiAccessible* a, int i) const {
        beforeCall(a);
        GError* raw = nullptr;
        Ref child(atspi_accessible_get_child_at_index(a, i, &raw));
        ErrorPtr error(raw);
        return error ? Ref() : std::move(child);
    }

    std::optional<qint64> processId(AtspiAccessible* a) const {
        beforeCall(a);
        GError* raw = nullptr;
        const guint pid = atspi_accessible_get_process_id(a, &raw);
        if (ErrorPtr(raw))
            return std::nullopt;
        return qint64(pid);
    }

    std::optional<QString> name(AtspiAccessible* a) const {
        beforeCall(a);
        GError* raw = nullptr;
        CharsPtr name(atspi_accessible_get_name(a, &raw));
        if (ErrorPtr(raw) || !name)
            return std::nullopt;
        return QString::fromUtf8(name.get());
    }

    bool hasState(AtspiAccessible* a, AtspiStateType state) const {
        beforeCall(a);
        std::unique_ptr<AtspiStateSet, ObjectUnref> states(atspi_accessible_get_state_set(a));
        return states && atspi_state_set_contains(states.get(), state);
    }

    // The first object in `root` that has the focus, asked of the application in one call where
    // it answers such questions; none otherwise.
    Ref focusedByCollection(AtspiAccessible* root) const {
        beforeCall(root);
        std::unique_ptr<AtspiCollection, ObjectUnref> collection(atspi_accessible_get_collection_iface(root));
        if (!collection)
            return Ref();
        std::unique_ptr<AtspiStateSet, ObjectUnref> focused(atspi_state_set_new(nullptr));
        atspi_state_set_add(focused.get(), ATSPI_STATE_FOCUSED);
        std::unique_ptr<AtspiMatchRule, ObjectUnref> rule(
            atspi_match_rule_new(focused.get(), ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL,
                                 nullptr, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, FALSE));
        beforeCall(root);
        GError* raw = nullptr;
        GArray* matches = atspi_collection_get_matches(collection.get(), rule.get(),
                                                       ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, &raw);
        ErrorPtr error(raw);
        Ref found;
        if (matches) {
            for (guint i = 0; i < matches->len; ++i) {
                Ref match(g_array_index(matches, AtspiAccessible*, i));
                if (!found && !error)
                    found = std::move(match);
            }
            g_array_free(matches, TRUE);
        }
        return found;
    }

    std::optional<bool> enabled(AtspiAccessible* a) const {
        beforeCall(a);
        std::unique_ptr<AtspiStateSet, ObjectUnref> states(atspi_accessible_get_state_set(a));
        if (!states)
            return std::nullopt;
        return atspi_state_set_contains(states.get(), ATSPI_STATE_ENABLED) ||
               atspi_state_set_contains(states.get(), ATSPI_STATE_SENSITIVE);
    }

    // The accelerator of the item's first action, as the toolkit states it.
    std::optional<QString> keyBinding(AtspiAccessible* a) const {
        beforeCall(a);
        std::unique_ptr<AtspiAction, ObjectUnref> action(atspi_accessible_get_action_iface(a));
        if (!action)
            return std::nullopt;
        beforeCall(a);
        GError* raw = nullptr;
        CharsPtr binding(atspi_action_get_key_binding(action.get(), 0, &raw));
        if (ErrorPtr(raw) || !binding)
            return std::nullopt;
        return QString::fromUtf8(binding.get());
    }

private:
    QDeadlineTimer m_deadline;
    GMainContext* m_context;
};

// A key name in one spelling: GTK's keyval names and Qt's key texts differ for a few keys.
QString keyName(QString key) {
    key = key.trimmed();
    if (key.compare(QLatin1String("Insert"), Qt::CaseInsensitive) == 0 ||
        key.compare(QLatin1String("KP_Insert"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("INS");
    if (key.compare(QLatin1String("Delete"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("DEL");
    return key.toUpper();
}

QString joined(bool ctrl, bool shift, bool alt, bool meta, const QString& key) {
    QStringList parts;
    if (ctrl)
        parts << QStringLiteral("Ctrl");
    if (shift)
        parts << QStringLiteral("Shift");
    if (alt)
        parts << QStringLiteral("Alt");
    if (meta)
        parts << QStringLiteral("Meta");
    parts << key;
    return parts.join(QLatin1Char('+'));
}

} // namespace

// GTK states "mnemonic;menu path;accelerator" with accelerators written "<Control>c" (or
// "<Primary>c"); Qt states its shortcut text "Ctrl+C". Both become "Ctrl+C".
std::optional<QString> MenuElement::shortcutFrom(const QString& binding) {
    QString accelerator = binding;
    if (binding.contains(QLatin1Char(';'))) {
        const QStringList parts = binding.split(QLatin1Char(';'));
        accelerator = parts.size() >= 3 ? parts[2] : QString();
    }
    accelerator = accelerator.trimmed();
    if (accelerator.isEmpty())
        return std::nullopt;
    bool ctrl = false, shift = false, alt = false, meta = false;
    auto note = [&](const QString& modifier) {
        const QString m = modifier.toLower();
        if (m == QLatin1String("control") || m == QLatin1String("ctrl") || m == QLatin1String("primary"))
            ctrl = true;
        else if (m == QLatin1String("shift"))
            shift = true;
        else if (m == QLatin1String("alt") || m == QLatin1String("mod1"))
            alt = true;
        else if (m == QLatin1String("super") || m == QLatin1String("meta") || m == QLatin1String("mod4"))
            meta = true;
        else
            return false;
        return true;
    };
    if (accelerator.startsWith(QLatin1Char('<'))) {
        static const QRegularExpression modifier(QStringLiteral("^<([A-Za-z0-9]+)>"));
        QRegularExpressionMatch match;
        while ((match = modifier.match(accelerator)).hasMatch()) {
            if (!note(match.captured(1)))
                return std::nullopt;
            accelerator = accelerator.mid(match.capturedLength());
        }
        if (accelerator.isEmpty())
            return std::nullopt;
        return joined(ctrl, shift, alt, meta, keyName(accelerator));
    }
    // "Ctrl++" names the plus key itself.
    QStringList parts = accelerator.split(QLatin1Char('+'));
    QString key = parts.takeLast();
    if (key.isEmpty() && !parts.isEmpty() && parts.last().isEmpty()) {
        parts.removeLast();
        key = QStringLiteral("+");
    }
    for (const QString& part : parts)
        if (!note(part))
            return std::nullopt;
    if (key.isEmpty())
        return std::nullopt;
    return joined(ctrl, shift, alt, meta, keyName(key));
}

namespace {

// Every libatspi call of the process runs on one thread of its own, with a GLib context of its
// own for the accessibility bus, so nothing of it ever runs on (or waits for) the GUI thread.
class ProbeThread {
public:
    ProbeThread() {
        m_pool.setMaxThreadCount(1);
        m_pool.setExpiryTimeout(-1); // the thread, and with it the context, stays
    }
    QThreadPool* pool() { return &m_pool; }

    std::optional<MenuElement> probe(qint64 pid, QDeadlineTimer deadline) {
        if (deadline.hasExpired() || !init())
            return std::nullopt;
        rehomeAll();
        std::optional<MenuElement> bar;
        try {
            const Reader reader(deadline, m_context);
            bar = readMenuBar(reader, pid);
        } catch (const TimedOut&) {
            bar.reset();
        }
        drain();
        rehomeAll(); // connections opened while the probe ran, to applications it did not read
        drain();
        return bar;
    }

    std::optional<FocusedElement> focused(qint64 pid, QDeadlineTimer deadline) {
        if (deadline.hasExpired() || !init())
            return std::nullopt;
        rehomeAll();
        std::optional<FocusedElement> element;
        try {
            const Reader reader(deadline, m_context);
            element = readFocused(reader, pid);
        } catch (const TimedOut&) {
            element.reset();
        }
        drain();
        rehomeAll();
        drain();
        return element;
    }

private:
    bool init() {
        if (!m_initTried) {
            m_initTried = true;
            m_context = g_main_context_new();
            g_main_context_push_thread_default(m_context);
            probeContext.store(m_context);
            const int status = atspi_init(); // 0: connected, 1: already, 2: no bus to connect to
            m_ready = status == 0 || status == 1;
            if (m_ready) {
                GMainContext* context = m_context;
                onGuiThread([context] { atspi_set_main_context(context); });
            }
            atspi_set_timeout(callTimeoutMs, callTimeoutMs);
        }
        return m_ready;
    }

    // Every application libatspi knows of: their connections too stay off the GUI thread.
    void rehomeAll() {
        Ref desktop(atspi_get_desktop(0));
        if (!desktop || !desktop->children)
            return;
        for (guint i = 0; i < desktop->children->len; ++i)
            rehome(static_cast<AtspiAccessible*>(g_ptr_array_index(desktop->children, i)), m_context);
    }

    // Signals the bus sent meanwhile wait in our context: handle them, so they do not pile up.
    // Bounded: an application that keeps signalling (or a source that stays ready) would hold the
    // probe here for ever; what is left waits for the next probe.
    void drain() {
        const QDeadlineTimer limit(drainLimitMs);
        while (m_context && !limit.hasExpired() && g_main_context_iteration(m_context, FALSE)) {
        }
    }

    std::optional<MenuElement> readMenuBar(const Reader& reader, qint64 pid) {
        Ref app = findApplication(reader, pid);
        if (!app)
            return std::nullopt;
        Ref bar = findMenuBar(reader, app.get());
        if (!bar)
            return std::nullopt;
        int budget = maxMenuNodes;
        return read(reader, bar.get(), MenuElement::Role::menuBar, 0, budget);
    }

    // pid 0: whichever application has an active window.
    std::optional<FocusedElement> readFocused(const Reader& reader, qint64 pid) {
        Ref desktop(atspi_get_desktop(0));
        if (!desktop)
            return std::nullopt;
        const int apps = reader.childCount(desktop.get());
        for (int i = 0; i < apps; ++i) {
            Ref app = reader.childAt(desktop.get(), i);
            if (!app)
                continue;
            const std::optional<qint64> appPid = reader.processId(app.get());
            if (!appPid || (pid > 0 && *appPid != pid) || *appPid == QCoreApplication::applicationPid())
                continue;
            const int windows = reader.childCount(app.get());
            for (int w = 0; w < windows; ++w) {
                Ref window = reader.childAt(app.get(), w);
                if (!window || !reader.hasState(window.get(), ATSPI_STATE_ACTIVE))
                    continue;
                Ref focus = reader.focusedByCollection(window.get());
                if (!focus)
                    focus = findFocused(reader, window.get());
                if (!focus) {
                    if (pid > 0)
                        return std::nullopt; // the active window holds no focused object it shows
                    break;                   // another application's active window may hold it
                }
                FocusedElement element;
                element.role = reader.roleOf(focus.get()) == ATSPI_ROLE_TERMINAL ? FocusedElement::Role::terminal
                                                                                 : FocusedElement::Role::other;
                element.editable = reader.hasState(focus.get(), ATSPI_STATE_EDITABLE);
                element.pid = *appPid;
                element.application = reader.name(app.get()).value_or(QString());
                return element;
            }
        }
        return std::nullopt;
    }

    // Depth-first through what the window shows.
    Ref findFocused(const Reader& reader, AtspiAccessible* window) {
        std::vector<std::pair<Ref, int>> stack;
        stack.emplace_back(Ref(static_cast<AtspiAccessible*>(g_object_ref(window))), 0);
        int visited = 0;
        while (!stack.empty() && visited < maxFocusNodes) {
            Ref node = std::move(stack.back().first);
            const int depth = stack.back().second;
            stack.pop_back();
            ++visited;
            if (depth > 0) {
                if (reader.hasState(node.get(), ATSPI_STATE_FOCUSED))
                    return node;
                if (!reader.hasState(node.get(), ATSPI_STATE_SHOWING))
                    continue;
            }
            if (depth >= maxFocusDepth)
                continue;
            const int n = reader.childCount(node.get());
            for (int i = n - 1; i >= 0; --i) {
                Ref child = reader.childAt(node.get(), i);
                if (child)
                    stack.emplace_back(std::move(child), depth + 1);
            }
        }
        return Ref();
    }

    Ref findApplication(const Reader& reader, qint64 pid) {
        Ref desktop(atspi_get_desktop(0));
        if (!desktop)
            return Ref();
        const int n = reader.childCount(desktop.get());
        for (int i = 0; i < n; ++i) {
            Ref app = reader.childAt(desktop.get(), i);
            if (app && reader.processId(app.get()) == pid)
                return app;
        }
        return Ref();
    }

    // Breadth-first, shallow: menu bars sit near the top of a window.
    Ref findMenuBar(const Reader& reader, AtspiAccessible* app) {
        std::deque<std::pair<Ref, int>> queue;
        queue.emplace_back(Ref(static_cast<AtspiAccessible*>(g_object_ref(app))), 0);
        int visited = 0;
        while (!queue.empty() && visited < maxSearchNodes) {
            Ref node = std::move(queue.front().first);
            const int depth = queue.front().second;
            queue.pop_front();
            ++visited;
            if (reader.roleOf(node.get()) == ATSPI_ROLE_MENU_BAR)
                return node;
            if (depth >= maxSearchDepth)
                continue;
            const int n = reader.childCount(node.get());
            for (int i = 0; i < n && int(queue.size()) < maxSearchNodes; ++i) {
                Ref child = reader.childAt(node.get(), i);
                if (child)
                    queue.emplace_back(std::move(child), depth + 1);
            }
        }
        return Ref();
    }

    MenuElement read(const Reader& reader, AtspiAccessible* a, MenuElement::Role role, int depth, int& budget) {
        MenuElement element;
        element.role = role;
        --budget;
        // Only items are ever looked up: menus and the bar are read for their children alone.
        if (role == MenuElement::Role::menuItem) {
            element.title = reader.name(a);
            element.enabled = reader.enabled(a);
            if (const std::optional<QString> binding = reader.keyBinding(a))
                element.shortcut = MenuElement::shortcutFrom(*binding);
        }
        if (depth >= maxMenuDepth)
            return element;
        const int n = reader.childCount(a);
        for (int i = 0; i < n && budget > 0; ++i) {
            Ref child = reader.childAt(a, i);
            if (!child)
                continue;
            MenuElement::Role childRole = MenuElement::Role::other;
            if (role == MenuElement::Role::menuBar) {
                childRole = MenuElement::Role::menuBarItem; // "File", "Edit": never an item themselves
            } else {
                switch (reader.roleOf(child.get())) {
                case ATSPI_ROLE_MENU_ITEM:
                case ATSPI_ROLE_CHECK_MENU_ITEM:
                case ATSPI_ROLE_RADIO_MENU_ITEM:
                case ATSPI_ROLE_TEAROFF_MENU_ITEM:
                    childRole = MenuElement::Role::menuItem;
                    break;
                case ATSPI_ROLE_MENU:
                    childRole = MenuElement::Role::menu;
                    break;
                default:
                    break;
                }
            }
            element.children.append(read(reader, child.get(), childRole, depth + 1, budget));
        }
        return element;
    }

    QThreadPool m_pool;
    bool m_initTried = false;
    bool m_ready = false;
    GMainContext* m_context = nullptr; // kept for the life of the process, like the library's own state
};

class AtspiMenuProbe final : public MenuProbe {
public:
    QCoro::Task<std::optional<MenuElement>> menuBar(FrontApplication application) override {
        // Asking ourselves would only read our own menus, through our own busy GUI thread.
        if (application.pid <= 0 || application.pid == QCoreApplication::applicationPid())
            co_return std::nullopt;
        const qint64 pid = application.pid;
        const QDeadlineTimer deadline(probeLimit);
        const auto probe = [pid, deadline] { return probeThread()->probe(pid, deadline); };
        auto probing = QtConcurrent::run(probeThread()->pool(), probe); // named first (g++ 12)
        co_return co_await probing;
    }

    QCoro::Task<std::optional<FocusedElement>> focusedElement(FrontApplication application) override {
        const qint64 pid = application.unknown() ? 0 : application.pid;
        if ((!application.unknown() && pid <= 0) || pid == QCoreApplication::applicationPid())
            co_return std::nullopt;
        const QDeadlineTimer deadline(probeLimit);
        const auto probe = [pid, deadline] { return probeThread()->focused(pid, deadline); };
        auto probing = QtConcurrent::run(probeThread()->pool(), probe); // named first (g++ 12)
        co_return co_await probing;
    }

private:
    static ProbeThread* probeThread() {
        static ProbeThread* thread = new ProbeThread; // never torn down: its thread may still be in a call
        return thread;
    }
};

std::atomic<MenuProbe*> installed{nullptr};

} // namespace

MenuProbe& MenuProbe::shared() {
    if (MenuProbe* p = installed.load())
        return *p;
    static AtspiMenuProbe real;
    return real;
}

void MenuProbe::setShared(MenuProbe* probe) {
    installed.store(probe);
}
