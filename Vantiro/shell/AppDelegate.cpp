/*
 * Finishes launching: makes the cursor overlay that suits the desktop session and Qt platform,
 * then queues the remaining steps on the main loop, which are closing the dock windows, the set-up
 * callback and, once the launch wait is over, the launch callback. The overlay switch, the launch
 * clock and the set-up callback are read during applicationDidFinishLaunching(), so they must be
 * set before it; onLaunched is looked up only when the wait ends.
 */
#include "shell/AppDelegate.h"

#include "platform/DesktopSession.h"

#include "linux/KWinFrontWindow.h"
#include "linux/SwayDesktop.h"

#include <Sparvel/CursorOverlayWindow.h>
#include <Sparvel/LayerShellOverlay.h>

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <algorithm>

AppDelegate::AppDelegate() = default;
// The header only forward-declares QWidget, and the unique_ptr needs the whole type to delete the
// overlay, so the destructor has to be defined here.
AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching() {
    if (makesOverlayWindow) {
        auto overlay = std::make_unique<Sparvel::CursorOverlayWindow>();
        // On a Wayland desktop's Xwayland the pointer is seen only over X11 windows.
        overlay->setHiddenOffX11Windows(DesktopSession::current() != DesktopSession::Kind::x11 &&
                                        QGuiApplication::platformName() == QLatin1String("xcb"));
        overlayWindow = std::move(overlay);
    } else if (DesktopSession::current() == DesktopSession::Kind::sway &&
               QGuiApplication::platformName() == QLatin1String("wayland")) {
        // Qt's Wayland windows cannot be click-through overlays: a layer-shell surface of our own.
        overlayWindow = Sparvel::LayerShellOverlay::create([] { return SwayDesktop::focusedViewCentre(); });
    } else if (DesktopSession::current() == DesktopSession::Kind::plasma &&
               QGuiApplication::platformName() == QLatin1String("wayland")) {
        // The same surface on KWin, beside the pointer, which a KWin script reports.
        overlayWindow = Sparvel::LayerShellOverlay::create([]() -> std::optional<QPoint> {
            auto* kwin = dynamic_cast<KWinFrontWindow*>(&FrontWindow::shared());
            return kwin ? kwin->pointerPosition() : std::nullopt;
        });
    }
    QTimer::singleShot(0, this, [] { closeDockWindows(); });
    QPointer<AppDelegate> self(this);
    // Queued first: with nothing left of the wait it still runs before the callback.
    if (prepareForLaunchCallback)
        QTimer::singleShot(0, this, [self] {
            if (self && self->prepareForLaunchCallback)
                self->prepareForLaunchCallback();
        });
    const std::chrono::milliseconds since = sinceLaunchStarted ? sinceLaunchStarted() : std::chrono::milliseconds(0);
    QTimer::singleShot(remainingLaunchDelay(since), Qt::PreciseTimer, this, [self] {
        if (self && self->onLaunched)
            self->onLaunched();
    });
}

std::chrono::milliseconds AppDelegate::remainingLaunchDelay(std::chrono::milliseconds sinceLaunchStarted) {
    // Kept between 0 and the full delay: 300 ms since the start leaves 700 ms, 1500 ms leaves 0,
    // and a negative time waits 1000 ms and no longer.
    return std::clamp(launchCallbackDelay - sinceLaunchStarted, std::chrono::milliseconds(0), launchCallbackDelay);
}

bool AppDelegate::applicationShouldHandleReopen(bool) {
    if (onDockIconClicked)
        onDockIconClicked();
    return false;
}

void AppDelegate::closeDockWindows() {
    // Guarded pointers, because closing one window can delete another that is still in the list;
    // the test before each close() then skips it.
    QList<QPointer<QWidget>> matching;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->objectName().isEmpty() && window->objectName().contains(dockWindowMarker))
            matching.append(window);
    }
    for (const QPointer<QWidget>& window : matching) {
        if (window)
            window->close();
    }
}
