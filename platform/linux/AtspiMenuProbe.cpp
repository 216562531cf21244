#include "platform/MenuProbe.h"

#include <QCoreApplication>
#include <QList>

#include <atomic>
#include <deque>
#include <utility>

#include <atspi/atspi.h>

namespace {

// Bounds on what one probe reads, so a huge or slow tree cannot stall the caller for long.
constexpr int callTimeoutMs = 1000;
constexpr int maxSearchDepth = 4; // application > window > (filler) > menu bar
constexpr int maxSearchNodes = 400;
constexpr int maxMenuDepth = 10;
constexpr int maxMenuNodes = 3000;

struct Ref {
    AtspiAccessible* p = nullptr;
    explicit Ref(AtspiAccessible* a = nullptr) : p(a) {}
    ~Ref() {
        if (p)
            g_object_unref(p);
    }
    Ref(Ref&& o) noexcept : p(o.p) { o.p = nullptr; }
    Ref& operator=(Ref&& o) noexcept {
        std::swap(p, o.p);
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
};

AtspiRole roleOf(AtspiAccessible* a) {
    GError* error = nullptr;
    const AtspiRole role = atspi_accessible_get_role(a, &error);
    if (error) {
        g_error_free(error);
        return ATSPI_ROLE_INVALID;
    }
    return role;
}

int childCount(AtspiAccessible* a) {
    GError* error = nullptr;
    const int n = atspi_accessible_get_child_count(a, &error);
    if (error) {
        g_error_free(error);
        return -1;
    }
    return n;
}

Ref childAt(AtspiAccessible* a, int i) {
    GError* error = nullptr;
    AtspiAccessible* child = atspi_accessible_get_child_at_index(a, i, &error);
    if (error)
        g_error_free(error);
    return Ref(child);
}

class AtspiMenuProbe final : public MenuProbe {
public:
    std::optional<MenuElement> menuBar(const FrontApplication& application) override {
        // Asking ourselves would wait on our own, blocked, main thread.
        if (application.pid <= 0 || application.pid == QCoreApplication::applicationPid() || !init())
            return std::nullopt;
        Ref app = findApplication(application.pid);
        if (!app.p)
            return std::nullopt;
        Ref bar = findMenuBar(app.p);
        if (!bar.p)
            return std::nullopt;
        int budget = maxMenuNodes;
        return read(bar.p, MenuElement::Role::menuBar, 0, budget);
    }

private:
    bool init() {
        if (!m_initTried) {
            m_initTried = true;
            const int status = atspi_init(); // 0: connected, 1: already, 2: no bus to connect to
            m_ready = status == 0 || status == 1;
            atspi_set_timeout(callTimeoutMs, callTimeoutMs);
        }
        return m_ready;
    }

    Ref findApplication(qint64 pid) {
        Ref desktop(atspi_get_desktop(0));
        if (!desktop.p)
            return Ref();
        const int n = childCount(desktop.p);
        for (int i = 0; i < n; ++i) {
            Ref app = childAt(desktop.p, i);
            if (!app.p)
                continue;
            GError* error = nullptr;
            const guint appPid = atspi_accessible_get_process_id(app.p, &error);
            if (error) {
                g_error_free(error);
                continue;
            }
            if (qint64(appPid) == pid)
                return app;
        }
        return Ref();
    }

    // Breadth-first, shallow: menu bars sit near the top of a window.
    Ref findMenuBar(AtspiAccessible* app) {
        std::deque<std::pair<Ref, int>> queue;
        queue.emplace_back(Ref(static_cast<AtspiAccessible*>(g_object_ref(app))), 0);
        int visited = 0;
        while (!queue.empty() && visited < maxSearchNodes) {
            Ref node = std::move(queue.front().first);
            const int depth = queue.front().second;
            queue.pop_front();
            ++visited;
            if (roleOf(node.p) == ATSPI_ROLE_MENU_BAR)
                return node;
            if (depth >= maxSearchDepth)
                continue;
            const int n = childCount(node.p);
            for (int i = 0; i < n && int(queue.size()) < maxSearchNodes; ++i) {
                Ref child = childAt(node.p, i);
                if (child.p)
                    queue.emplace_back(std::move(child), depth + 1);
            }
        }
        return Ref();
    }

    MenuElement read(AtspiAccessible* a, MenuElement::Role role, int depth, int& budget) {
        MenuElement element;
        element.role = role;
        --budget;
        GError* error = nullptr;
        gchar* name = atspi_accessible_get_name(a, &error);
        if (error) {
            g_error_free(error);
            error = nullptr;
        } else if (name) {
            element.title = QString::fromUtf8(name);
        }
        g_free(name);
        if (AtspiStateSet* states = atspi_accessible_get_state_set(a)) {
            element.enabled = atspi_state_set_contains(states, ATSPI_STATE_ENABLED) ||
                              atspi_state_set_contains(states, ATSPI_STATE_SENSITIVE);
            g_object_unref(states);
        }
        if (depth >= maxMenuDepth)
            return element;
        const int n = childCount(a);
        for (int i = 0; i < n && budget > 0; ++i) {
            Ref child = childAt(a, i);
            if (!child.p)
                continue;
            MenuElement::Role childRole = MenuElement::Role::other;
            if (role == MenuElement::Role::menuBar) {
                childRole = MenuElement::Role::menuBarItem; // "File", "Edit": never an item themselves
            } else {
                switch (roleOf(child.p)) {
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
            element.children.append(read(child.p, childRole, depth + 1, budget));
        }
        return element;
    }

    bool m_initTried = false;
    bool m_ready = false;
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
