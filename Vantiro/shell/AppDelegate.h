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
    // Whether a cursor overlay is made at launch (only where it can follow the pointer: X11).
    bool makesOverlayWindow = true;

    void applicationDidFinishLaunching();
    // Always false: the application handles a reopen itself.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    // Closes every window whose identifier contains "dock-AppWindow", visible or not.
    static void closeDockWindows();
};
