#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

class QWidget;

// The application's delegate: what happens when launching has finished and when the user asks
// for the application again (starting Vantiro while it runs). Main thread.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds launchCallbackDelay{1000};
    static inline const QString dockWindowMarker = QStringLiteral("dock-AppWindow");

    AppDelegate();
    ~AppDelegate() override;

    std::unique_ptr<QWidget> overlayWindow;
    std::function<void()> onLaunched;
    std::function<void()> onDockIconClicked;
    // How long ago the launch began (the process's start), so that the launch callback comes 1.0 s
    // after it and not 1.0 s after the libraries and the application object were made. Unset: the
    // wait counts from the end of launching.
    std::function<std::chrono::milliseconds()> sinceLaunchStarted;
    // Run on a turn of the main loop during that wait: set-up that the launch callback would
    // otherwise do first, so that the hotkeys arm soon after the wait.
    std::function<void()> prepareForLaunchCallback;
    // Whether a cursor overlay is made at launch (only where it can follow the pointer: X11).
    bool makesOverlayWindow = true;

    void applicationDidFinishLaunching();
    // What is left of the 1.0 s wait when launching finishes this long after it began.
    static std::chrono::milliseconds remainingLaunchDelay(std::chrono::milliseconds sinceLaunchStarted);
    // Always false: the application handles a reopen itself.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    // Closes every window whose identifier contains "dock-AppWindow", visible or not.
    static void closeDockWindows();
};
