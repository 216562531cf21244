#include "platform/ApplicationTable.h"
#include "platform/DesktopSession.h"
#include "platform/FrontWindow.h"

#include <QFile>

#include <atomic>

#include "linux/KWinFrontWindow.h"
#include "linux/MutterFrontWindow.h"
#include "linux/MutterKeySynth.h"
#include "linux/SwayDesktop.h"
#include "linux/X11Connection.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace {

class X11FrontWindow final : public FrontWindow {
public:
    explicit X11FrontWindow(Display* display) : m_display(display) {}

    std::optional<FrontApplication> frontmostApplication() override {
        if (!m_display)
            return std::nullopt;
        const Window window = activeWindow();
        if (window == None)
            return std::nullopt;
        FrontApplication app;
        app.window = window;
        const x11::Property pid =
            x11::readProperty(m_display, window, x11::atom(m_display, "_NET_WM_PID"), XA_CARDINAL);
        if (pid.ok && pid.format == 32 && pid.items >= 1)
            app.pid = qint64(*reinterpret_cast<const unsigned long*>(pid.bytes.constData()));
        {
            x11::ErrorTrap trap(m_display);
            XClassHint hint{};
            if (XGetClassHint(m_display, window, &hint)) {
                app.wmInstance = QString::fromLocal8Bit(hint.res_name);
                app.wmClass = QString::fromLocal8Bit(hint.res_class);
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
            trap.failed();
        }
        // A window manager's own window reported as active (GNOME 48 names an internal one while a
        // Wayland window has the focus) is no application's: no X11 window is in front.
        if (app.pid == 0 && app.wmClass.isEmpty() && app.wmInstance.isEmpty() && !managed(window))
            return std::nullopt;
        app.windowTitle = title(window).value_or(QString{});
        QString name = ApplicationTable::displayName(app.wmInstance, app.wmClass);
        if (name.isEmpty() && app.pid > 0) {
            QFile comm(QStringLiteral("/proc/%1/comm").arg(app.pid));
            if (comm.open(QIODevice::ReadOnly))
                name = QString::fromLocal8Bit(comm.readAll()).trimmed();
        }
        if (!name.isEmpty())
            app.localizedName = name;
        return app;
    }

    std::optional<QString> focusedWindowTitle() override {
        if (!m_display)
            return std::nullopt;
        const Window window = activeWindow();
        if (window == None)
            return std::nullopt;
        return title(window);
    }

    bool requestActivation(const FrontApplication& application) override {
        if (!m_display || application.window == 0)
            return false;
        const Window window = Window(application.window);
        {
            x11::ErrorTrap trap(m_display);
            XWindowAttributes attributes;
            const bool exists = XGetWindowAttributes(m_display, window, &attributes) != 0;
            if (trap.failed() || !exists)
                return false;
        }
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = x11::atom(m_display, "_NET_ACTIVE_WINDOW");
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2; // from a pager: the window manager does not second-guess it
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_display, DefaultRootWindow(m_display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &event);
        XFlush(m_display);
        return true;
    }

    bool isActive(const FrontApplication& application) override {
        return m_display && application.window != 0 && activeWindow() == Window(application.window);
    }

private:
    // Whether the window manager lists the window as a client; true when it keeps no list.
    bool managed(Window window) {
        const x11::Property list = x11::readProperty(m_display, DefaultRootWindow(m_display),
                                                     x11::atom(m_display, "_NET_CLIENT_LIST"), XA_WINDOW);
        if (!list.ok || list.format != 32)
            return true;
        const auto* windows = reinterpret_cast<const unsigned long*>(list.bytes.constData());
        for (unsigned long i = 0; i < list.items; ++i)
            if (Window(windows[i]) == window)
                return true;
        return false;
    }

    Window activeWindow() {
        const x11::Property active = x11::readProperty(m_display, DefaultRootWindow(m_display),
                                                       x11::atom(m_display, "_NET_ACTIVE_WINDOW"), XA_WINDOW);
        if (!active.ok || active.format != 32 || active.items < 1)
            return None;
        return Window(*reinterpret_cast<const unsigned long*>(active.bytes.constData()));
    }

    std::optional<QString> title(Window window) {
        const x11::Property name = x11::readProperty(m_display, window, x11::atom(m_display, "_NET_WM_NAME"),
                                                     x11::atom(m_display, "UTF8_STRING"));
        if (name.ok && name.format == 8)
            return QString::fromUtf8(name.bytes);
        x11::ErrorTrap trap(m_display);
        XTextProperty text{};
        std::optional<QString> out;
        if (XGetWMName(m_display, window, &text) && text.value) {
            char** list = nullptr;
            int count = 0;
            if (Xutf8TextPropertyToTextList(m_display, &text, &list, &count) >= Success && list && count > 0)
                out = QString::fromUtf8(list[0]);
            if (list)
                XFreeStringList(list);
            XFree(text.value);
        }
        trap.failed();
        return out;
    }

    Display* m_display;
};

std::atomic<FrontWindow*> installed{nullptr};

} // namespace

FrontWindow& FrontWindow::shared() {
    if (FrontWindow* f = installed.load())
        return *f;
    // sway tells which view has the focus, Wayland or Xwayland, over its IPC socket.
    if (SwayDesktop::running()) {
        static SwayDesktop::FrontWindow sway;
        return sway;
    }
    // On Plasma under Wayland a KWin script tells.
    if (DesktopSession::current() == DesktopSession::Kind::plasma) {
        static KWinFrontWindow plasma;
        return plasma;
    }
    static X11FrontWindow real(x11::sharedDisplay());
    // Under GNOME's Wayland session a Wayland window in front is there but unknown.
    if (MutterKeySynth::onGnomeWayland()) {
        static MutterFrontWindow gnome(real);
        return gnome;
    }
    return real;
}

void FrontWindow::setShared(FrontWindow* frontWindow) {
    installed.store(frontWindow);
}
