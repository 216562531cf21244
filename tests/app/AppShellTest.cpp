#include "ConsoleCapture.h"
#include "Hotkeys.h"
#include "RunTask.h"
#include "SettableClock.h"
#include "TempEnvironment.h"

#include "common/ErrorHandler.h"
#include "common/NavigationBar.h"
#include "common/UserSettings.h"
#include "shell/AppDelegate.h"
#include "shell/AppMenus.h"
#include "shell/LaunchClock.h"
#include "shell/LaunchReport.h"
#include "shell/SingleInstance.h"
#include "shell/VantiroApp.h"

#include "FakeSecretStore.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/KeySynth.h"

#include <Tapwire/Engine.h>
#include <Tapwire/SyntheticKeys.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLocalSocket>
#include <QMenu>
#include <QMenuBar>
#include <QTimeZone>
#include <QWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;
using testsupport::SettableClock;
using testsupport::waitUntil;

namespace {

// Started while the program's statics are set up, before main(): the whole start-up lies behind it.
const QElapsedTimer sinceStaticInit = [] {
    QElapsedTimer timer;
    timer.start();
    return timer;
}();

QStringList titles(const QMenu* menu) {
    QStringList list;
    for (const QAction* action : menu->actions())
        list << (action->isSeparator() ? QStringLiteral("---") : action->text());
    return list;
}

// The application object on a private settings file and keychain, with hotkeys that grab nothing.
class AppShellTest : public ::testing::Test {
protected:
    testsupport::TempEnvironment env;
    Defaults defaults{env.configHome() + QStringLiteral("/Vantiro/Vantiro.conf")};
    FakeSecretStore secrets;
    SettableClock clock;
    Tapwire::Hotkeys engine{[] { return std::unique_ptr<Tapwire::KeyEventSource>(); }};
    Tapwire::HotkeyManager hotkeys{engine};
    testsupport::ConsoleCapture console;
    std::unique_ptr<UserSettings> settings;
    std::unique_ptr<VantiroApp> app;

    void SetUp() override {
        Defaults::setStandard(&defaults);
        SecretStore::setShared(&secrets);
        Clock::setShared(&clock);
        settings = std::make_unique<UserSettings>(defaults, secrets);
    }
    void TearDown() override {
        app.reset();
        Clock::setShared(nullptr);
        SecretStore::setShared(nullptr);
        Defaults::setStandard(nullptr);
    }

    void makeApp(AppMenus::Hooks hooks = {}) {
        VantiroApp::Options options;
        options.clock = &clock;
        options.serviceParts.userSettings = settings.get();
        options.serviceParts.defaults = &defaults;
        options.serviceParts.hotkeyManager = &hotkeys;
        options.serviceParts.hotkeysAvailable = false;
        options.menuHooks = std::move(hooks);
        options.showTrayIcon = false;
        app = std::make_unique<VantiroApp>(options);
        app->appDelegate.makesOverlayWindow = false;
    }
};

TEST_F(AppShellTest, ShortcutTextsGiveMenuKeys) {
    EXPECT_EQ(AppMenus::shortcutKey(QStringLiteral("⌃ ⇧ T")), QChar(u't'));
    EXPECT_EQ(AppMenus::shortcutModifiers(QStringLiteral("⌃ ⇧ T")), Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(AppMenus::shortcutKey(QStringLiteral("  ⌘ ⌥ K ")), QChar(u'k'));
    EXPECT_EQ(AppMenus::shortcutModifiers(QStringLiteral("⌘ ⌥ K")), Qt::MetaModifier | Qt::AltModifier);
    EXPECT_EQ(AppMenus::shortcutKey(QString()), QChar(u' '));
    EXPECT_EQ(AppMenus::shortcutModifiers(QStringLiteral("k")), Qt::NoModifier);
    EXPECT_EQ(AppMenus::keySequence(QStringLiteral("⌃ ⇧ T")), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T));
    EXPECT_EQ(AppMenus::keySequence(QStringLiteral("⌥ space")), QKeySequence(Qt::ALT | Qt::Key_Space));
    EXPECT_EQ(AppMenus::keySequence(QStringLiteral("⌃ esc")), QKeySequence(Qt::CTRL | Qt::Key_Escape));
}

TEST_F(AppShellTest, TrayMenuAndMenuBarHoldTheCommands) {
    settings->setRegisterReferenceShortcut(QStringLiteral("⌘ ⌥ K"));
    makeApp();
    AppMenus& menus = app->menus();
    EXPECT_EQ(titles(menus.trayMenu()),
              (QStringList{"New Session", "Enter Text Mode", "Refer This", "---", "Vantiro Docs", "Vantiro Community",
                           "---", "Settings...", "Check for Updates...", "---", "Quit Vantiro"}));
    EXPECT_EQ(menus.newSession->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_N));
    EXPECT_EQ(menus.textModeToggle->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T));
    EXPECT_EQ(menus.referThis->shortcut(), QKeySequence(Qt::META | Qt::ALT | Qt::Key_K));
    EXPECT_EQ(menus.docs->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D));
    EXPECT_EQ(menus.community->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    EXPECT_EQ(menus.settings->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    EXPECT_EQ(menus.quit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    // The settings window is there; no update feed is configured.
    EXPECT_TRUE(menus.settings->isEnabled());
    EXPECT_FALSE(menus.checkForUpdates->isEnabled());
    EXPECT_TRUE(menus.newSession->isEnabled());

    std::unique_ptr<QMenuBar> bar(menus.makeMenuBar());
    QStringList top;
    for (QAction* action : bar->actions())
        top << action->text();
    EXPECT_EQ(top, (QStringList{"Vantiro", "File", "Edit", "View", "Help"}));
    EXPECT_EQ(titles(bar->actions()[2]->menu()), (QStringList{"Cut", "Copy", "Paste", "Select All"}));
}

TEST_F(AppShellTest, UpdateItemFollowsItsHook) {
    bool can = false;
    int checks = 0;
    AppMenus::Hooks hooks;
    hooks.checkForUpdates = [&] { ++checks; };
    hooks.canCheckForUpdates = [&] { return can; };
    makeApp(hooks);
    EXPECT_FALSE(app->menus().checkForUpdates->isEnabled());
    can = true;
    app->menus().refresh();
    ASSERT_TRUE(app->menus().checkForUpdates->isEnabled());
    app->menus().checkForUpdates->trigger();
    EXPECT_EQ(checks, 1);
}

TEST_F(AppShellTest, DockOpensAboutOneAndAHalfSecondsAfterLaunchWhileOnboardingIsOpen) {
    makeApp();
    QElapsedTimer timer;
    timer.start();
    app->appDelegate.applicationDidFinishLaunching();
    ASSERT_TRUE(waitUntil([this] { return app->dockWindow() && app->dockWindow()->isVisible(); }, 20s));
    EXPECT_GE(timer.elapsed(), 1400);
    EXPECT_EQ(app->dockWindow()->objectName(), QStringLiteral("dock-AppWindow-1"));
    EXPECT_EQ(app->dockWindow()->size().width(), 1024);
    EXPECT_TRUE(app->service().user().has_value());
    EXPECT_TRUE(app->service().isInitialized());
    EXPECT_EQ(app->dockWindow()->currentPageName(), QStringLiteral("onboarding"));
}

// The keyboard engine reads no settings file of its own and is not linked by the platform layer:
// the application hands it the fn stand-in setting and tells it which keystrokes are its own.
TEST_F(AppShellTest, TheAppPassesTheFnStandInAndItsOwnKeystrokesToTheHotkeys) {
    for (const QString& name : {QStringLiteral("Scroll_Lock"), QString()}) {
        if (name.isEmpty())
            defaults.remove(QString::fromLatin1(VantiroApp::fnStandInSetting));
        else
            defaults.setValue(QString::fromLatin1(VantiroApp::fnStandInSetting), name);
        Tapwire::setFnStandInKey(QStringLiteral("Pause"));
        makeApp();
        EXPECT_EQ(Tapwire::fnStandInKey(), name) << name.toStdString();
        app.reset();
    }

    makeApp();
    // An announced event is consumed once; one never announced is not.
    const std::uint8_t keycode = 133;
    ASSERT_FALSE(Tapwire::SyntheticKeys::consume(keycode, true));
    const KeySynth::SentKeysObserver observer = KeySynth::sentKeysObserver();
    ASSERT_TRUE(observer);
    observer({{keycode, true}, {keycode, false}});
    EXPECT_TRUE(Tapwire::SyntheticKeys::consume(keycode, true));
    EXPECT_TRUE(Tapwire::SyntheticKeys::consume(keycode, false));
    EXPECT_FALSE(Tapwire::SyntheticKeys::consume(keycode, true));
}

// The 1.0 s before the launch callback count from the launch's start: what launching took is
// taken off, never more than the whole wait, never less than nothing.
TEST(LaunchWait, WhatRemainsOfTheWaitWhenLaunchingFinishes) {
    const struct {
        std::chrono::milliseconds since, remaining;
    } cases[] = {{0ms, 1000ms}, {150ms, 850ms}, {999ms, 1ms}, {1000ms, 0ms}, {4000ms, 0ms}, {-20ms, 1000ms}};
    for (const auto& c : cases)
        EXPECT_EQ(AppDelegate::remainingLaunchDelay(c.since), c.remaining) << c.since.count();
}

TEST(LaunchWait, TheProcessStartIsReadFromItsStatLine) {
    const struct {
        QByteArray line;
        std::optional<long long> ticks;
    } cases[] = {
        {"4242 (Vantiro) S 1 4242 4242 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 1 0 87654 1000 10", 87654},
        // A name with blanks and parentheses of its own: the fields count from its last ')'.
        {"77 (a) b (c) d) R 1 77 77 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 123 1 1", 123},
        {"9 (short) S 1 9 9", std::nullopt},
        {"9 (bad) S 1 9 9 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 x12 1 1", std::nullopt},
        {"no name here", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LaunchClock::startTicks(c.line), c.ticks) << c.line.toStdString();
}

TEST(LaunchWait, ThisProcessStartedBeforeATimerItStarted) {
    // More than the kernel's 11 ms of rounding must lie behind the timer, or the check below could
    // not tell a start read as "now" from the real one; a slow start-up has passed it already.
    ASSERT_TRUE(waitUntil([] { return sinceStaticInit.elapsed() >= 30; }));
    const std::optional<std::chrono::milliseconds> since = LaunchClock::sinceProcessStart();
    ASSERT_TRUE(since.has_value());
    // the kernel keeps the start in whole 10 ms ticks
    EXPECT_GE(since->count(), sinceStaticInit.elapsed() - 11);
}

// Launching that took longer than the wait leaves none of it: the callback comes on a later turn of
// the main loop (never inside the delegate's own call), after the preparation for it.
TEST_F(AppShellTest, TheLaunchCallbackComesAfterItsPreparationAndNeverInsideTheLaunch) {
    for (const std::chrono::milliseconds since : {5000ms, 0ms}) {
        AppDelegate delegate;
        delegate.makesOverlayWindow = false;
        QStringList order;
        delegate.sinceLaunchStarted = [since] { return since; };
        delegate.prepareForLaunchCallback = [&order] { order << QStringLiteral("prepared"); };
        delegate.onLaunched = [&order] { order << QStringLiteral("launched"); };
        delegate.applicationDidFinishLaunching();
        EXPECT_TRUE(order.isEmpty()) << since.count();
        ASSERT_TRUE(waitUntil([&order] { return order.size() == 2; }, 20s)) << since.count();
        EXPECT_EQ(order, (QStringList{"prepared", "launched"})) << since.count();
    }
}

// With the launch's start given, the callback still waits for what is left of the second.
TEST_F(AppShellTest, TheLaunchCallbackWaitsForWhatIsLeftOfTheSecond) {
    AppDelegate delegate;
    delegate.makesOverlayWindow = false;
    bool launched = false;
    delegate.sinceLaunchStarted = [] { return 400ms; };
    delegate.onLaunched = [&launched] { launched = true; };
    QElapsedTimer timer;
    timer.start();
    delegate.applicationDidFinishLaunching();
    ASSERT_TRUE(waitUntil([&launched] { return launched; }, 20s));
    EXPECT_GE(timer.elapsed(), 600);
}

TEST_F(AppShellTest, NoDockAfterLaunchOnceOnboardingIsDone) {
    settings->setHasCompletedOnboarding(true);
    makeApp();
    ASSERT_FALSE(app->service().user().has_value());
    app->appDelegate.applicationDidFinishLaunching();
    // The launch sets the local user just before it starts the dock's check; a timer of the same
    // delay started now fires after that check.
    ASSERT_TRUE(waitUntil([this] { return app->service().user().has_value(); }, 20s));
    EXPECT_TRUE(testsupport::holdsWhenTimerFires([] { return !VantiroApp::isWindowVisible(QStringLiteral("dock")); },
                                                 VantiroApp::dockCheckDelay));
    EXPECT_EQ(app->service().route().kind, VantiroService::Route::Kind::dashboard);
}

TEST_F(AppShellTest, ReopenIsIgnoredForTwoSecondsAfterConstruction) {
    settings->setHasCompletedOnboarding(true);
    makeApp();
    app->onLaunched();
    clock.advance(2.0);
    app->onDockIconClicked();
    EXPECT_FALSE(app->service().isDockExplicitlyRequested());
    EXPECT_FALSE(app->dockWindow());
    clock.advance(0.1);
    EXPECT_FALSE(app->appDelegate.applicationShouldHandleReopen(false));
    EXPECT_TRUE(app->service().isDockExplicitlyRequested());
    EXPECT_TRUE(app->service().isDockAutoCloseEnabled());
    ASSERT_TRUE(app->dockWindow());
    EXPECT_TRUE(app->dockWindow()->isVisible());
    EXPECT_EQ(app->dockWindow()->currentPageName(), QStringLiteral("dashboard"));
    DockWindow* first = app->dockWindow();
    app->onDockIconClicked();
    EXPECT_EQ(app->dockWindow(), first);
    EXPECT_EQ(QApplication::topLevelWidgets().count(first), 1);
}

TEST_F(AppShellTest, DockTopBarShowsTheServiceButtonsOverEveryPage) {
    makeApp();
    app->openDockWindow();
    NavigationBar* bar = app->dockWindow()->navigationBar();
    ASSERT_TRUE(bar);
    const auto buttons = [bar] {
        QStringList texts;
        for (const QAbstractButton* b : bar->findChildren<QAbstractButton*>())
            texts << b->text();
        return texts;
    };
    // Nothing sets the list: the logo alone, centred on (512, 40) of the page.
    EXPECT_TRUE(buttons().isEmpty());
    EXPECT_TRUE(bar->findChild<QLabel*>(QStringLiteral("vt-logo")));
    EXPECT_EQ(bar->x() + bar->width() / 2, NavigationBar::centre.x());

    int signedOut = 0;
    app->service().setNavButtons({NavButton::signOut([&signedOut] { ++signedOut; })});
    ASSERT_TRUE(waitUntil([&] { return buttons() == QStringList{QStringLiteral("Sign out")}; }))
        << buttons().join(',').toStdString();
    bar->findChild<QAbstractButton*>()->click();
    EXPECT_EQ(signedOut, 1);

    // A new page comes in under the bar.
    app->establishUser();
    settings->setHasCompletedOnboarding(true);
    app->service().updateRoute();
    EXPECT_EQ(app->dockWindow()->currentPageName(), QStringLiteral("dashboard"));
    EXPECT_EQ(bar->parentWidget()->children().last(), bar);
}

TEST_F(AppShellTest, DockClosesWhenItLosesFocusTwoSecondsAfterAutoCloseWasEnabled) {
    settings->setHasCompletedOnboarding(true);
    makeApp();
    app->onLaunched();
    clock.advance(3);
    app->onDockIconClicked();
    QPointer<DockWindow> dock = app->dockWindow();
    ASSERT_TRUE(waitUntil([&] { return dock && dock->windowHandle() && dock->windowHandle()->isActive(); }));

    QWidget other;
    other.setObjectName(QStringLiteral("another-window"));
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return other.windowHandle() && other.windowHandle()->isActive(); }));
    // The focus change is handled as it is announced; a close it caused would be queued by now.
    ASSERT_TRUE(testsupport::afterTurns(3));
    EXPECT_TRUE(dock && dock->isVisible()); // within two seconds of enabling

    dock->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return dock->windowHandle()->isActive(); }));
    clock.advance(2.0);
    other.activateWindow();
    EXPECT_TRUE(waitUntil([&] { return !dock; }));
}

TEST_F(AppShellTest, SecondInstanceHandsOverAndExits) {
    const QString path = env.path(QStringLiteral("instance.sock"));
    SingleInstance first(path);
    ASSERT_TRUE(first.claim());
    int reopens = 0;
    QObject::connect(&first, &SingleInstance::reopenRequested, [&] { ++reopens; });
    // The second start runs in another thread here, as it would in another process.
    std::atomic<int> claimed{-1};
    std::thread second([&] {
        SingleInstance other(path);
        claimed = other.claim() ? 1 : 0;
    });
    ASSERT_TRUE(waitUntil([&] { return claimed != -1; }));
    second.join();
    EXPECT_EQ(claimed, 0);
    EXPECT_TRUE(waitUntil([&] { return reopens == 1; }));
}

// `Vantiro --toggle` goes the same way: each toggle reaches the running instance once, a request
// that arrives in pieces still counts, a line it does not know is refused, and with no instance
// running the toggle says it was not taken.
TEST_F(AppShellTest, TogglesReachTheRunningInstance) {
    const QString path = env.path(QStringLiteral("toggle.sock"));
    EXPECT_EQ(SingleInstance(path).sendToggle(), SingleInstance::Delivery::nobody);
    SingleInstance first(path);
    ASSERT_TRUE(first.claim());
    int toggles = 0;
    int reopens = 0;
    QObject::connect(&first, &SingleInstance::toggleRequested, [&] { ++toggles; });
    QObject::connect(&first, &SingleInstance::reopenRequested, [&] { ++reopens; });
    for (int expected = 1; expected <= 2; ++expected) {
        std::atomic<int> taken{-1};
        std::thread client(
            [&] { taken = SingleInstance(path).sendToggle() == SingleInstance::Delivery::taken ? 1 : 0; });
        ASSERT_TRUE(waitUntil([&] { return taken != -1; }));
        client.join();
        EXPECT_EQ(taken, 1);
        EXPECT_TRUE(waitUntil([&] { return toggles == expected; }));
    }
    // A raw client: the line in two writes, then one the instance does not know.
    std::atomic<bool> done{false};
    QByteArray answers;
    std::thread raw([&] {
        QLocalSocket socket;
        socket.connectToServer(path);
        if (socket.waitForConnected(5000)) {
            socket.write("tog");
            socket.waitForBytesWritten(5000);
            socket.write("gle\nsomething else\n");
            socket.waitForBytesWritten(5000);
            while (answers.count('\n') < 2 && socket.waitForReadyRead(5000))
                answers += socket.readAll();
        }
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done.load(); }));
    raw.join();
    EXPECT_EQ(answers, QByteArray("ok\nunknown\n"));
    EXPECT_TRUE(waitUntil([&] { return toggles == 3; }));
    EXPECT_EQ(reopens, 0);
}

TEST_F(AppShellTest, ALeftOverSocketIsTakenOver) {
    const QString path = env.path(QStringLiteral("stale.sock"));
    testsupport::writeFile(path, "");
    SingleInstance instance(path);
    EXPECT_TRUE(instance.claim());
}

TEST_F(AppShellTest, ErrorHandlerBlockAndSpokenSentence) {
    struct Case {
        QVariant enabled, level, sounds;
        std::optional<QString> userMessage;
        QStringList spoken;
        QStringList played;
    };
    const std::runtime_error error("disk full");
    const Case cases[] = {
        {{}, {}, {}, QStringLiteral("Sorry."), {"Sorry."}, {}},
        {{}, {}, {}, std::nullopt, {"An error occurred. disk full"}, {}},
        {{},
         QStringLiteral("Minimal"),
         true,
         QStringLiteral("Sorry."),
         {"Error occurred. Please try again."},
         {"Basso"}},
        {{}, QStringLiteral("Detailed"), {}, QStringLiteral("Sorry."), {"Sorry. Technical details: disk full"}, {}},
        {{}, QStringLiteral("Loud"), {}, QStringLiteral("Sorry."), {"Sorry."}, {}},
        {false, {}, true, QStringLiteral("Sorry."), {}, {}},
    };
    for (const Case& c : cases) {
        for (const auto& [key, value] :
             {std::pair{"spokenErrorFeedbackEnabled", c.enabled}, std::pair{"errorVerbosityLevel", c.level},
              std::pair{"playErrorSounds", c.sounds}}) {
            if (value.isValid())
                defaults.setValue(QString::fromLatin1(key), value);
            else
                defaults.remove(QString::fromLatin1(key));
        }
        QStringList spoken, played;
        ErrorHandler handler([&](const QString& text) { spoken << text; }, [&](const QString& s) { played << s; },
                             defaults);
        console.clear();
        handler.handle(error, QStringLiteral("Contact Tool"), c.userMessage);
        EXPECT_EQ(spoken, c.spoken);
        EXPECT_EQ(played, c.played);
        const QStringList lines = console.lines();
        ASSERT_EQ(lines.size(), 5);
        EXPECT_EQ(lines[0], QStringLiteral("\n========= ERROR ========="));
        EXPECT_EQ(lines[1], QStringLiteral("Context: Contact Tool"));
        EXPECT_EQ(lines[2], QStringLiteral("Message: Contact Tool: disk full"));
        EXPECT_TRUE(lines[3].startsWith(QStringLiteral("Timestamp: ")));
        EXPECT_EQ(lines[4], QStringLiteral("========================\n"));
    }
    // No context: no context line; a handler keeps the flag it was made with.
    defaults.setValue(QStringLiteral("spokenErrorFeedbackEnabled"), true);
    QStringList spoken;
    ErrorHandler handler([&](const QString& text) { spoken << text; }, {}, defaults);
    defaults.setValue(QStringLiteral("spokenErrorFeedbackEnabled"), false);
    console.clear();
    handler.handle(error, QString(), std::nullopt);
    EXPECT_EQ(console.lines().size(), 4);
    EXPECT_EQ(console.lines()[1], QStringLiteral("Message: disk full"));
    EXPECT_EQ(spoken.size(), 1);
}

} // namespace

namespace {

TEST(LaunchReportTest, SaysWhatIsMissing) {
    const auto facts = [](auto change) {
        LaunchReport::Facts f;
        f.platformName = QStringLiteral("xcb");
        f.provider = QStringLiteral("openai");
        change(f);
        return LaunchReport::missing(f);
    };
    EXPECT_TRUE(facts([](auto&) {}).isEmpty());
    const struct {
        std::function<void(LaunchReport::Facts&)> change;
        const char* says;
    } cases[] = {
        {[](auto& f) { f.platformName = QStringLiteral("wayland"); }, "no X11 display (platform \"wayland\")"},
        {[](auto& f) { f.trayAvailable = false; }, "no system tray is running"},
        {[](auto& f) { f.keyringAvailable = false; }, "the keyring is not available"},
        {[](auto& f) { f.providerKeyStored = false; }, "no API key is stored for openai"},
        {[](auto& f) { f.microphoneFound = false; }, "no microphone was found"},
        {[](auto& f) { f.recognizerModelFound = false; }, "no speech recognition model is installed"},
    };
    for (const auto& c : cases) {
        const QStringList lines = facts(c.change);
        ASSERT_EQ(lines.size(), 1) << c.says;
        EXPECT_TRUE(lines.first().startsWith(QLatin1String(c.says))) << lines.first().toStdString();
    }
    // Without a keyring nothing can be said about the key.
    const QStringList both = facts([](auto& f) {
        f.keyringAvailable = false;
        f.providerKeyStored = false;
    });
    EXPECT_EQ(both.size(), 1);
}

// On sway its own means stand in for X11's: the report names only what they do not give here.
TEST(LaunchReportTest, OnSwayNamesOnlyWhatItsOwnMeansDoNotGive) {
    using Sway = LaunchReport::Facts::Sway;
    const struct {
        Sway sway;
        QStringList says;    // beginnings of the lines, in order
        const char* lacking; // what the first line lists, or nothing
    } cases[] = {
        {{true, true, true, true, true}, {}, nullptr},
        {{true, true, true, false, true},
         {"on sway (platform \"wayland\") these are not available"},
         "the cursor sparkle"},
        {{false, true, true, true, true},
         {"on sway (platform \"wayland\") these are not available"},
         "global hotkeys (sway's IPC socket does not answer)"},
        {{true, false, false, true, true},
         {"on sway (platform \"wayland\") these are not available"},
         "selection capture and paste-back (the compositor offers no data control)"},
        {{true, true, false, true, true},
         {"on sway (platform \"wayland\") these are not available"},
         "copy and paste keystrokes (the compositor offers no virtual keyboard)"},
        {{true, true, true, true, false}, {"no screenshot portal for sway"}, nullptr},
    };
    for (const auto& c : cases) {
        LaunchReport::Facts f;
        f.platformName = QStringLiteral("wayland");
        f.provider = QStringLiteral("openai");
        f.desktop = DesktopSession::Kind::sway;
        f.sway = c.sway;
        const QStringList lines = LaunchReport::missing(f);
        ASSERT_EQ(lines.size(), c.says.size()) << lines.join('\n').toStdString();
        for (qsizetype i = 0; i < lines.size(); ++i)
            EXPECT_TRUE(lines[i].startsWith(c.says[i])) << lines[i].toStdString();
        if (c.lacking) {
            EXPECT_TRUE(lines.first().endsWith(QLatin1String(c.lacking))) << lines.first().toStdString();
        }
        // Never the X11 line: sway is not a desktop without any of it.
        for (const QString& line : lines)
            EXPECT_FALSE(line.startsWith(QLatin1String("no X11 display"))) << line.toStdString();
    }
}

// On Plasma under Wayland data control serves both selections; the report names the hotkeys,
// the keystrokes and the sparkle where it was not made, says that --toggle still works, and adds
// the screenshot only without a KDE back end or without KWin's screenshots.
TEST(LaunchReportTest, OnPlasmaNamesWhatHasNoBackEndThere) {
    using Plasma = LaunchReport::Facts::Plasma;
    const QString lacking = QStringLiteral("on Plasma (platform \"wayland\") these are not available: global hotkeys "
                                           "('Vantiro --toggle' bound to a key in System Settings > Shortcuts still "
                                           "starts and stops listening); ");
    const QString sparkle = QStringLiteral("the cursor sparkle");
    const QString keys = QStringLiteral("copy and paste keystrokes (KWin allows fake input only to a program whose "
                                        "installed desktop entry names it: install Vantiro's package); ");
    const QString noDataControl =
        QStringLiteral("selection capture and paste-back (the compositor offers no data control); ");
    const struct {
        Plasma plasma;
        QStringList says; // the whole first line, then the beginning of the others
    } cases[] = {
        {{true, true, true}, {lacking + sparkle}},
        {{true, false, true}, {lacking + keys + sparkle}},
        {{false, false, true}, {lacking + noDataControl + sparkle}},
        {{false, true, true}, {lacking + noDataControl + sparkle}},
        {{true, true, false}, {lacking + sparkle, QStringLiteral("no screenshot portal for Plasma")}},
        // The back end is there, but KWin composites without OpenGL and gives it nothing.
        {{true, true, true, false, false, {}, false},
         {lacking + sparkle, QStringLiteral("no screenshots from KWin, which takes them only while it composites "
                                            "with OpenGL: requests go without the screen")}},
        {{true, true, false, false, false, {}, false},
         {lacking + sparkle, QStringLiteral("no screenshot portal for Plasma")}},
        // With the layer-shell overlay made, only the hotkeys are missing.
        {{true, true, true, true}, {lacking.chopped(2)}},
    };
    for (const auto& c : cases) {
        LaunchReport::Facts f;
        f.platformName = QStringLiteral("wayland");
        f.provider = QStringLiteral("openai");
        f.desktop = DesktopSession::Kind::plasma;
        f.plasma = c.plasma;
        const QStringList lines = LaunchReport::missing(f);
        ASSERT_EQ(lines.size(), c.says.size()) << lines.join('\n').toStdString();
        EXPECT_EQ(lines.first(), c.says.first());
        for (qsizetype i = 1; i < lines.size(); ++i)
            EXPECT_TRUE(lines[i].startsWith(c.says[i])) << lines[i].toStdString();
    }
    // Plasma on X11 is X11: nothing of this.
    LaunchReport::Facts x11;
    x11.platformName = QStringLiteral("xcb");
    x11.provider = QStringLiteral("openai");
    x11.desktop = DesktopSession::Kind::x11;
    EXPECT_TRUE(LaunchReport::missing(x11).isEmpty());
}

// On Plasma the hotkeys go through the desktop portal: bound, the report leaves them out (and with
// everything else there, names nothing of Plasma's); refused or unanswered, it names them with the
// portal client's reason and says that --toggle still works.
TEST(LaunchReportTest, OnPlasmaTheHotkeysAreNamedOnlyWhereThePortalDidNotBindThem) {
    const QString lacking =
        QStringLiteral("on Plasma (platform \"wayland\") these are not available: global hotkeys (");
    const QString toggle = QStringLiteral(
        ": 'Vantiro --toggle' bound to a key in System Settings > Shortcuts still starts and stops listening)");
    const struct {
        bool hotkeys;
        bool sparkle;
        const char* failure;
        QStringList lines;
    } cases[] = {
        {true, true, "", {}},
        {true,
         false,
         "",
         {QStringLiteral("on Plasma (platform \"wayland\") these are not available: the cursor sparkle")}},
        {false,
         true,
         "the desktop portal offers no global shortcuts (No such interface)",
         {lacking + QStringLiteral("the desktop portal offers no global shortcuts (No such interface)") + toggle}},
        {false,
         true,
         "the desktop refused Vantiro's shortcuts",
         {lacking + QStringLiteral("the desktop refused Vantiro's shortcuts") + toggle}},
        {false,
         false,
         "the desktop has not answered Vantiro's request for its global shortcuts",
         {lacking + QStringLiteral("the desktop has not answered Vantiro's request for its global shortcuts") + toggle +
          QStringLiteral("; the cursor sparkle")}},
    };
    for (const auto& c : cases) {
        LaunchReport::Facts f;
        f.platformName = QStringLiteral("wayland");
        f.provider = QStringLiteral("openai");
        f.desktop = DesktopSession::Kind::plasma;
        f.plasma = {true, true, true, c.sparkle, c.hotkeys, QString::fromUtf8(c.failure)};
        EXPECT_EQ(LaunchReport::missing(f), c.lines);
    }
}

// GNOME under Wayland: what to enable for the tray and for hold-to-talk, and what works; nothing of
// it on X11 or on other Wayland desktops.
TEST(LaunchReportTest, OnGnomeWaylandSaysWhatToEnable) {
    const QString bindToggle = QStringLiteral("bind the command 'Vantiro --toggle' to a key in GNOME Settings > "
                                              "Keyboard > View and Customize Shortcuts > Custom Shortcuts");
    const QString extension = QStringLiteral("'gnome-extensions enable ubuntu-appindicators@ubuntu.com'");
    const QString inputGroup = QStringLiteral("join the input group ('sudo adduser $USER input', log in again)");
    const QString switchOn = QStringLiteral("turn on \"Read the keyboard devices for hold-to-talk in every window\"");
    struct Case {
        const char* what;
        DesktopSession::Kind desktop;
        const char* platform;
        bool tray;
        bool chosen;
        int readable;
        QStringList missingHas; // a part of one line each, in order
        int notes;
        const char* noteHas;
    };
    using K = DesktopSession::Kind;
    const Case cases[] = {
        {"X11, no tray", K::x11, "xcb", false, false, 0, {"no system tray is running: start Vantiro again"}, 0, ""},
        {"X11 with readable devices", K::x11, "xcb", true, true, 2, {}, 0, ""},
        {"another Wayland desktop",
         K::otherWayland,
         "xcb",
         false,
         false,
         0,
         {"no system tray is running: start Vantiro again"},
         0,
         ""},
        {"GNOME/Wayland, nothing enabled",
         K::gnomeWayland,
         "xcb",
         false,
         false,
         0,
         {extension, inputGroup + QStringLiteral(" and ") + switchOn},
         3,
         "'Vantiro --toggle' starts and stops"},
        {"GNOME/Wayland, devices readable, switch off",
         K::gnomeWayland,
         "xcb",
         true,
         false,
         1,
         {switchOn},
         3,
         "'Vantiro --toggle'"},
        {"GNOME/Wayland, switch on, devices unreadable",
         K::gnomeWayland,
         "xcb",
         true,
         true,
         0,
         {inputGroup},
         3,
         "'Vantiro --toggle'"},
        {"GNOME/Wayland, all enabled",
         K::gnomeWayland,
         "xcb",
         true,
         true,
         3,
         {},
         3,
         "read from the keyboard devices: holding it works in every window"},
        {"GNOME/Wayland forced onto Wayland",
         K::gnomeWayland,
         "wayland",
         true,
         false,
         0,
         {"no X11 display (platform \"wayland\")"},
         0,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LaunchReport::Facts f;
        f.platformName = QString::fromLatin1(c.platform);
        f.provider = QStringLiteral("openai");
        f.desktop = c.desktop;
        f.trayAvailable = c.tray;
        f.keyboardDevicesChosen = c.chosen;
        f.readableKeyboards = c.readable;
        const QStringList lines = LaunchReport::missing(f);
        ASSERT_EQ(lines.size(), c.missingHas.size()) << lines.join(QLatin1Char('\n')).toStdString();
        for (qsizetype i = 0; i < lines.size(); ++i)
            EXPECT_TRUE(lines[i].contains(c.missingHas[i])) << lines[i].toStdString();
        // Every hold-to-talk line also offers the keybinding.
        for (const QString& line : lines) {
            if (line.startsWith(QLatin1String("holding the voice key"))) {
                EXPECT_TRUE(line.contains(bindToggle)) << line.toStdString();
            }
        }
        const QStringList notes = LaunchReport::desktopNotes(f);
        ASSERT_EQ(notes.size(), c.notes) << notes.join(QLatin1Char('\n')).toStdString();
        if (c.notes > 0) {
            EXPECT_TRUE(notes.last().contains(QLatin1String(c.noteHas))) << notes.last().toStdString();
        }
    }
}

// GNOME 48 under Wayland with no desktop entry of Vantiro's installed (a build run from its folder):
// GNOME would bind nothing, so the keyboard stays with X11; the report says what the package gives
// and keeps the advice for X11 windows. The keyboard devices, when read, need neither.
TEST(LaunchReportTest, OnGnome48WithoutTheDesktopEntryHoldingStaysWithX11WindowsAndSaysWhy) {
    const QString package = QStringLiteral(
        "holding the voice key in every window needs Vantiro's package installed: GNOME's global shortcuts are "
        "bound only for an application the desktop portal finds a desktop entry of (com.vantiro.Vantiro.desktop)");
    const struct {
        const char* what;
        bool entryMissing;
        bool devicesChosen;
        int readable;
        bool packageLine;
        const char* x11Line; // empty: none
    } cases[] = {
        {"no entry, no readable device", true, false, 0, true, "join the input group"},
        {"no entry, readable devices not chosen", true, false, 2, true, "turn on \"Read the keyboard devices"},
        {"no entry, the devices read", true, true, 2, false, ""},
        {"the entry installed but the portal not chosen (GNOME 43)", false, false, 0, false, "join the input group"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LaunchReport::Facts f;
        f.platformName = QStringLiteral("xcb");
        f.provider = QStringLiteral("openai");
        f.desktop = DesktopSession::Kind::gnomeWayland;
        f.keyboardDevicesChosen = c.devicesChosen;
        f.readableKeyboards = c.readable;
        f.gnomeShortcuts.entryMissing = c.entryMissing;
        const QStringList lines = LaunchReport::missing(f);
        EXPECT_EQ(lines.contains(package), c.packageLine) << lines.join('\n').toStdString();
        const QStringList x11 = lines.filter(QStringLiteral("seen only while an X11 window is in front"));
        if (*c.x11Line) {
            ASSERT_EQ(x11.size(), 1) << lines.join('\n').toStdString();
            EXPECT_TRUE(x11.first().contains(QString::fromUtf8(c.x11Line))) << x11.first().toStdString();
            if (c.packageLine) { // said before the advice it explains
                EXPECT_LT(lines.indexOf(package), lines.indexOf(x11.first()));
            }
        } else {
            EXPECT_TRUE(x11.isEmpty()) << lines.join('\n').toStdString();
        }
        EXPECT_TRUE(lines.filter(QStringLiteral("cannot name Vantiro")).isEmpty());
    }
}

// GNOME 48 under Wayland binds the voice key through the desktop portal: bound, the report names
// nothing of hold-to-talk and says it works in every window; not bound, it names the portal client's
// reason and the keybinding, and never the X11 or keyboard-device advice, which the portal replaces.
TEST(LaunchReportTest, OnGnomeWaylandWithThePortalTheHotkeysAreNamedOnlyWhereItDidNotBindThem) {
    const QString bindToggle = QStringLiteral(
        "bind the command 'Vantiro --toggle' to a key in GNOME Settings > Keyboard > View and "
        "Customize Shortcuts > Custom Shortcuts (one press starts listening, the next sends the request)");
    const struct {
        bool bound;
        const char* failure;
        QStringList missing;
        const char* lastNote;
    } cases[] = {
        {true, "", {}, "bound through the desktop's global shortcuts: holding it works in every window"},
        {false,
         "the desktop portal finds no desktop entry com.vantiro.Vantiro.desktop, so it cannot name Vantiro for the "
         "global shortcuts (install Vantiro's package)",
         {QStringLiteral(
              "holding the voice key (the desktop portal finds no desktop entry com.vantiro.Vantiro.desktop, "
              "so it cannot name Vantiro for the global shortcuts (install Vantiro's package)): ") +
          bindToggle},
         "'Vantiro --toggle' starts and stops listening"},
        {false,
         "the desktop did not bind Vantiro's shortcuts (its dialog was cancelled, or it failed: response 2)",
         {QStringLiteral("holding the voice key (the desktop did not bind Vantiro's shortcuts (its dialog was "
                         "cancelled, or it failed: response 2)): ") +
          bindToggle},
         "'Vantiro --toggle' starts and stops listening"},
        {false,
         "",
         {QStringLiteral("holding the voice key (the desktop portal's global shortcuts did not come up): ") +
          bindToggle},
         "'Vantiro --toggle' starts and stops listening"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        LaunchReport::Facts f;
        f.platformName = QStringLiteral("xcb");
        f.provider = QStringLiteral("openai");
        f.desktop = DesktopSession::Kind::gnomeWayland;
        f.readableKeyboards = 0; // the input group's advice would follow without the portal
        f.gnomeShortcuts = {true, c.bound, QString::fromUtf8(c.failure)};
        EXPECT_EQ(LaunchReport::missing(f).join('\n').toStdString(), c.missing.join('\n').toStdString());
        const QStringList notes = LaunchReport::desktopNotes(f);
        ASSERT_FALSE(notes.isEmpty());
        EXPECT_TRUE(notes.last().contains(QString::fromUtf8(c.lastNote))) << notes.last().toStdString();
    }
}

// The screen on GNOME under Wayland comes from the screenshot portal: the report says so, and says
// when the portal or GNOME's back end for it is missing. Elsewhere it says nothing of it.
TEST(LaunchReportTest, OnGnomeWaylandNamesTheScreenshotPortal) {
    const QString portal = QStringLiteral("screenshot portal");
    for (const auto desktop : {DesktopSession::Kind::gnomeWayland, DesktopSession::Kind::x11}) {
        for (const bool present : {true, false}) {
            SCOPED_TRACE(QStringLiteral("%1, portal %2")
                             .arg(desktop == DesktopSession::Kind::x11 ? "X11" : "GNOME/Wayland",
                                  present ? "present" : "missing")
                             .toStdString());
            LaunchReport::Facts f;
            f.platformName = QStringLiteral("xcb");
            f.provider = QStringLiteral("openai");
            f.desktop = desktop;
            f.screenshotPortal = present;
            const bool gnome = desktop == DesktopSession::Kind::gnomeWayland;
            const QStringList notes = LaunchReport::desktopNotes(f);
            const QStringList missing = LaunchReport::missing(f);
            EXPECT_EQ(notes.filter(portal).size(), gnome && present ? 1 : 0) << notes.join('\n').toStdString();
            EXPECT_EQ(missing.filter(QStringLiteral("no screenshot portal")).size(), gnome && !present ? 1 : 0)
                << missing.join('\n').toStdString();
        }
    }
}

} // namespace
