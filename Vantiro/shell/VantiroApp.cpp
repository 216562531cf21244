#include "shell/VantiroApp.h"

#include "common/ApplicationSupportManager.h"
#include "common/UserSettings.h"
#include "onboarding/ClearVideoPlayer.h"
#include "onboarding/OnboardingView.h"
#include "providers/ToolsConfigManager.h"
#include "settings/SettingsView.h"
#include "settings/ShortcutsView.h"
#include "shell/DockViewContent.h"
#include "shell/Updater.h"
#include "textmode/TextModeWindow.h"

#include "AccountSetup.h"

#include "VTViewerUI/MermaidBridge.h"

#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/Defaults.h"
#include "platform/DesktopSession.h"
#include "platform/HttpClient.h"
#include "platform/KeySynth.h"

#include <Tapwire/Engine.h>
#include <Tapwire/SyntheticKeys.h>

#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>

#ifndef VANTIRO_DOCS_URL
#define VANTIRO_DOCS_URL ""
#endif
#ifndef VANTIRO_COMMUNITY_URL
#define VANTIRO_COMMUNITY_URL ""
#endif

QString VantiroApp::docsAddress() {
    return QStringLiteral(VANTIRO_DOCS_URL);
}

QString VantiroApp::communityAddress() {
    return QStringLiteral(VANTIRO_COMMUNITY_URL);
}

VantiroApp::VantiroApp() : VantiroApp(defaultOptions()) {}

VantiroApp::Options VantiroApp::defaultOptions() {
    Options options;
    options.menuHooks.checkForUpdates = [] { UpdateManager::shared().updater().checkForUpdates(); };
    options.menuHooks.canCheckForUpdates = [] { return UpdateManager::shared().canCheckForUpdates(); };
    // While a request is with the model the diagram viewer's engine starts, so that a diagram in the
    // answer is drawn without waiting for it; it lets its page go again when idle.
    options.serviceParts.requestOut = [] { MermaidEngine::warm(); };
    options.dashboardPage = [](VantiroService& service, QWidget* parent) -> QWidget* {
        auto* page = new DockViewContent(service.userSettings, Defaults::standard(), parent);
        page->setUser(service.user());
        QObject::connect(&service, &VantiroService::userChanged, page,
                         [page, &service] { page->setUser(service.user()); });
        return page;
    };
    options.onboardingPage = [](VantiroService& service, QWidget* parent) -> QWidget* {
        return OnboardingView::forService(service, Defaults::standard(), parent);
    };
    return options;
}

VantiroApp::VantiroApp(Options options)
    : m_options(std::move(options)), m_clock(m_options.clock ? *m_options.clock : Clock::shared()) {
    // The hotkeys skip exactly the keystrokes we send, so a held voice key is not let go by them,
    // and take the fn stand-in from our settings; both before the keyboard starts.
    KeySynth::setSentKeysObserver(
        [](const std::vector<KeySynth::KeyEvent>& events) { Tapwire::SyntheticKeys::expect(events); });
    Tapwire::setFnStandInKey(Defaults::standard().string(QLatin1String(fnStandInSetting)));
    // GNOME's portal back end binds shortcuts only for an application it can name by its desktop
    // entry; KDE's files them under the session token, and keeps them there.
    if (DesktopSession::current() == DesktopSession::Kind::gnomeWayland)
        Tapwire::setPortalApplicationId(QLatin1String(ShortcutsView::gnomeApplicationId));
    ShortcutsView::applyKeyboardSource(Defaults::standard(), false);
    // KWin shows no client the keys held elsewhere, but binds shortcuts for us through the portal.
    // KDE ends such a shortcut's hold at any key let go, our copy keystroke too: a held voice key
    // copies at its release.
    if (DesktopSession::current() == DesktopSession::Kind::plasma &&
        QGuiApplication::platformName() == QLatin1String("wayland")) {
        Tapwire::setKeyboardSource(Tapwire::KeyboardSource::desktopPortal);
        m_options.serviceParts.copyAfterHeldVoiceKey = true;
    }
    // Before any media object: the onboarding's video needs the multimedia back end it plays with.
    ClearVideoPlayer::chooseMediaBackend();
    m_appLaunchTime = m_clock.now();
    // The tool configuration and the support files are in place before the service exists.
    ToolsConfigManager::shared().loadConfiguration();
    // The account client gets its transport and token store before anything uses it; it sends nothing.
    setUpAccountClient(HttpClient::shared());
    ApplicationSupportManager::shared().updateSupportFiles();
    if (!m_options.serviceParts.clock)
        m_options.serviceParts.clock = &m_clock;
    m_service = std::make_unique<VantiroService>(m_options.serviceParts);

    appDelegate.makesOverlayWindow = QGuiApplication::platformName() == QLatin1String("xcb");
    appDelegate.onLaunched = [this] { onLaunched(); };
    appDelegate.onDockIconClicked = [this] { onDockIconClicked(); };
    // The first widget that shows text reads the font database, which takes tens of milliseconds;
    // read it during the launch wait, so that the start (the text-mode window, then the hotkeys)
    // does not.
    appDelegate.prepareForLaunchCallback = [] {
        [[maybe_unused]] const int height = QFontMetrics(QApplication::font()).height();
    };

    if (!m_options.menuHooks.openSettings)
        m_options.menuHooks.openSettings = [this] { SettingsView::showWindow(*m_service); };
    AppMenus::Hooks& hooks = m_options.menuHooks;
    if (!hooks.toggleTextMode)
        hooks.toggleTextMode = [this] { m_service->toggleTextMode(); };
    if (!hooks.referThis)
        hooks.referThis = [this] { m_service->referThis(); };
    if (!hooks.hasTextModeWindow)
        hooks.hasTextModeWindow = [this] { return m_service->textModeWindowController() != nullptr; };
    if (!hooks.appendToTextModeInput)
        hooks.appendToTextModeInput = [this](const QString& text) {
            if (TextModeWindowController* window = m_service->textModeWindowController())
                window->appendToInput(text);
        };
    m_menus = std::make_unique<AppMenus>(*m_service, m_options.menuHooks, docsAddress(), communityAddress());
    // Ctrl+V in the text-mode window is the Edit menu's text-mode Paste, also with no menu bar shown.
    connect(m_service.get(), &VantiroService::textModeChanged, this, [this] {
        TextModeWindowController* controller = m_service->textModeWindowController();
        if (QWidget* window = controller ? controller->window() : nullptr;
            window && !window->actions().contains(m_menus->textModePaste))
            window->addAction(m_menus->textModePaste);
    });
    if (m_options.showTrayIcon) {
        m_trayIcon = new QSystemTrayIcon(QIcon(trayIconResource), this);
        m_trayIcon->setToolTip(QStringLiteral("Vantiro"));
        m_trayIcon->setContextMenu(m_menus->trayMenu());
        // A click opens the menu too, as a menu-bar extra does.
        connect(m_trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger)
                m_menus->trayMenu()->popup(QCursor::pos());
        });
        m_trayIcon->show();
    }
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &VantiroApp::focusWindowChanged);
    if (m_options.menuHooks.canCheckForUpdates)
        connect(&UpdateManager::shared(), &UpdateManager::canCheckForUpdatesChanged, m_menus.get(), &AppMenus::refresh);
}

VantiroApp::~VantiroApp() {
    if (m_dockWindow)
        delete m_dockWindow.data();
}

void VantiroApp::establishUser() {
    // No account is loaded: the user of this computer is a local record, so the dock never
    // waits on the network.
    if (!m_service->user()) {
        m_service->setUser(VantiroService::User(UuidSource::shared().next().toString(QUuid::WithoutBraces),
                                                std::nullopt, std::nullopt, std::nullopt, std::nullopt, m_clock.now()));
    }
}

void VantiroApp::onLaunched() {
    establishUser();
    if (m_service->userSettings.gotAllPermissions() || !m_options.onboardingPage)
        m_service->start();
    m_service->updateRoute();
    QPointer<VantiroApp> self(this);
    QTimer::singleShot(dockCheckDelay, this, [self] {
        if (self && self->dockShouldShow() && !isWindowVisible(QStringLiteral("dock")))
            self->openDockWindow();
    });
}

bool VantiroApp::dockShouldShow() const {
    return m_service->isDockExplicitlyRequested() || !m_service->userSettings.hasCompletedOnboarding();
}

void VantiroApp::onDockIconClicked() {
    const double seconds = m_appLaunchTime.msecsTo(m_clock.now()) / 1000.0;
    if (seconds <= reopenGracePeriod)
        return;
    m_service->setDockExplicitlyRequested(true);
    m_service->updateRoute();
    m_service->enableDockAutoClose();
    if (!isWindowVisible(QStringLiteral("dock")))
        openDockWindow();
    else if (m_dockWindow)
        m_dockWindow->activateWindow();
}

bool VantiroApp::isWindowVisible(const QString& identifierContaining) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName().contains(identifierContaining) && window->isVisible())
            return true;
    }
    return false;
}

void VantiroApp::openDockWindow() {
    if (!m_dockWindow) {
        m_dockWindow =
            new DockWindow(*m_service, m_menus->makeMenuBar(), m_options.dashboardPage, m_options.onboardingPage);
    }
    m_dockWindow->show();
    m_dockWindow->raise();
    m_dockWindow->activateWindow();
    Q_EMIT dockOpened();
}

void VantiroApp::dismissDockWindow() {
    if (m_dockWindow)
        m_dockWindow->close();
}

void VantiroApp::closeDockOnResignKey(QWidget* window) {
    if (!window || window->objectName().isEmpty() || !window->objectName().contains(AppDelegate::dockWindowMarker))
        return;
    if (m_service->shouldAutoCloseDock())
        dismissDockWindow();
}

void VantiroApp::focusWindowChanged(QWindow* window) {
    // Our own menus and tooltips open over the dock without taking it out of use.
    if (window && (window->type() == Qt::Popup || window->type() == Qt::ToolTip))
        return;
    QPointer<QWindow> previous = m_keyWindow;
    m_keyWindow = window;
    if (!previous || previous == window)
        return;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->windowHandle() == previous) {
            closeDockOnResignKey(top);
            break;
        }
    }
}
