#pragma once

#include "session/VantiroService.h"
#include "shell/AppDelegate.h"
#include "shell/AppMenus.h"
#include "shell/DockWindow.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <memory>

class Clock;
class QSystemTrayIcon;
class QWindow;

// The application object: makes the one service, the tray icon with its menu and, when asked,
// the dock window; opens and closes the dock by the launch, reopen and auto-close rules.
class VantiroApp : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds dockCheckDelay{500};
    static constexpr double reopenGracePeriod = 2.0; // seconds after construction
    static inline const QString trayIconResource = QStringLiteral(":/resources/images/Menubar.png");
    // The X keysym name of the key that stands in for fn (X11 never sees fn); unset: the Menu key.
    static constexpr const char* fnStandInSetting = "Vantiro.FnStandInKey";

    struct Options {
        Clock* clock = nullptr;
        VantiroService::Parts serviceParts;
        AppMenus::Hooks menuHooks;
        bool showTrayIcon = true;
        DockWindow::PageFactory dashboardPage;
        DockWindow::PageFactory onboardingPage;
    };

    VantiroApp();
    explicit VantiroApp(Options options);
    // What the executable runs with: the update check and the dashboard page.
    static Options defaultOptions();
    ~VantiroApp() override;

    VantiroService& service() { return *m_service; }
    AppDelegate appDelegate;
    AppMenus& menus() { return *m_menus; }
    QSystemTrayIcon* trayIcon() const { return m_trayIcon; }
    QDateTime appLaunchTime() const { return m_appLaunchTime; }
    DockWindow* dockWindow() const { return m_dockWindow; }

    // The launch callback and the reopen callback the delegate calls.
    void onLaunched();
    void onDockIconClicked();
    // Establishes the account user of this computer.
    void establishUser();
    // Whether the dock should be shown after launch.
    bool dockShouldShow() const;
    void openDockWindow();
    void dismissDockWindow();
    static bool isWindowVisible(const QString& identifierContaining);
    void closeDockOnResignKey(QWidget* window);

    static QString docsAddress();
    static QString communityAddress();

Q_SIGNALS:
    void dockOpened();

private:
    void focusWindowChanged(QWindow* window);

    Options m_options;
    Clock& m_clock;
    QDateTime m_appLaunchTime;
    std::unique_ptr<VantiroService> m_service;
    std::unique_ptr<AppMenus> m_menus;
    QSystemTrayIcon* m_trayIcon = nullptr;
    QPointer<DockWindow> m_dockWindow;
    QPointer<QWindow> m_keyWindow;
};
