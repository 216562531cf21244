// The real Vantiro executable in the test display: a fresh home, no provider key.
#include "TestPaths.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "AtspiWalk.h"
#include "LaunchedProgram.h"
#include "LoopbackServer.h"
#include "VantiroVersion.h"

#include <QSettings>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

using namespace std::chrono_literals;
using testsupport::dockWindowId;

namespace {

// Window lines of the whole tree: indentation, id, name, class.
// Our tray icon: a "Vantiro" window inside trayer's panel.
bool trayIconEmbedded() {
    const QStringList panels =
        testsupport::runProgram(QStringLiteral("xdotool"),
                                {QStringLiteral("search"), QStringLiteral("--classname"), QStringLiteral("^panel$")})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& panel : panels) {
        if (testsupport::runProgram(QStringLiteral("xwininfo"), {QStringLiteral("-tree"), QStringLiteral("-id"), panel})
                .contains(QStringLiteral("(\"Vantiro\" \"Vantiro\")")))
            return true;
    }
    return false;
}

QProcessEnvironment vantiroEnvironment(const QTemporaryDir& home, const QProcessEnvironment& extra) {
    QProcessEnvironment env = testsupport::freshHomeEnvironment(home.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    for (const QString& key : extra.keys())
        env.insert(key, extra.value(key));
    return env;
}

// The desktop's notification server on the run's own session bus, recording what it is asked to show.
class NotificationServer : public QDBusVirtualObject {
public:
    struct Notice {
        QString application, summary, body;
    };
    NotificationServer() {
        QDBusConnection bus = QDBusConnection::sessionBus();
        registered = bus.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), this) &&
                     bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    ~NotificationServer() override {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    }
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QVariantList a = message.arguments();
        if (message.member() != QLatin1String("Notify") || a.size() != 8)
            return false;
        notices.push_back({a[0].toString(), a[3].toString(), a[4].toString()});
        connection.send(message.createReply(QVariant::fromValue(uint(notices.size()))));
        return true;
    }
    bool registered = false;
    std::vector<Notice> notices;
};

class Vantiro : public testsupport::LaunchedProgram {
public:
    explicit Vantiro(QTemporaryDir& home, QProcessEnvironment extra = {})
        : LaunchedProgram(testsupport::buildPath(VANTIRO_EXECUTABLE), vantiroEnvironment(home, extra)) {}
};

class Trayer {
public:
    Trayer() {
        process.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"),
                                                 QStringLiteral("--widthtype"), QStringLiteral("request")});
        process.waitForStarted();
        testsupport::waitUntil(
            [] {
                return !testsupport::runProgram(
                            QStringLiteral("xdotool"),
                            {QStringLiteral("search"), QStringLiteral("--classname"), QStringLiteral("^panel$")})
                            .isEmpty();
            },
            5s);
    }
    ~Trayer() {
        process.kill();
        process.waitForFinished();
    }
    QProcess process;
};

void startAgain(QTemporaryDir& home) {
    Vantiro second(home);
    ASSERT_TRUE(second.process.waitForFinished(15000));
    EXPECT_EQ(second.process.exitCode(), 0);
    EXPECT_TRUE(second.output().contains(QStringLiteral("Vantiro is already running")))
        << second.output().toStdString();
}

void quitFromTheDock(Vantiro& vantiro, const QString& dock) {
    testsupport::runProgram(QStringLiteral("xdotool"),
                            {QStringLiteral("windowactivate"), QStringLiteral("--sync"), dock});
    testsupport::runProgram(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+q")});
    ASSERT_TRUE(vantiro.process.waitForFinished(10000)) << vantiro.output().toStdString();
    EXPECT_EQ(vantiro.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(vantiro.process.exitCode(), 0);
}

// Everything below a folder, so that a run that left anything behind is seen.
QStringList filesUnder(const QString& folder) {
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

// --help and --version print, then end with success at once, with or without a display: no tray,
// no window, not a file written in the fresh home (the start-up would write support files there).
TEST(AppExecutable, HelpAndVersionPrintAndEndWithoutStarting) {
    const QString version = QStringLiteral("Vantiro " VANTIRO_VERSION "\n");
    const struct {
        const char* name;
        QStringList arguments;
        bool display;
        QString exact;
        QStringList contains;
    } cases[] = {
        {"--version", {QStringLiteral("--version")}, true, version, {}},
        {"-v without a display", {QStringLiteral("-v")}, false, version, {}},
        {"--help",
         {QStringLiteral("--help")},
         true,
         {},
         {QStringLiteral("Usage: "), QStringLiteral("A voice and text assistant for the desktop."),
          QStringLiteral("-h, --help"), QStringLiteral("-v, --version"), QStringLiteral("--toggle"),
          QStringLiteral("Start listening in the running Vantiro")}},
        {"-h without a display", {QStringLiteral("-h")}, false, {}, {QStringLiteral("--version")}},
        // --help lists it; it also names the options Qt takes.
        {"--help-all without a display",
         {QStringLiteral("--help-all")},
         false,
         {},
         {QStringLiteral("--help-all"), QStringLiteral("--toggle"), QStringLiteral("Qt's own options"),
          QStringLiteral("\n  -platform\n"), QStringLiteral("\n  -display\n")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir home;
        QProcessEnvironment env = vantiroEnvironment(home, {});
        if (!c.display)
            env.remove(QStringLiteral("DISPLAY"));
        const QStringList before = filesUnder(home.path());
        QProcess vantiro;
        vantiro.setProcessEnvironment(env);
        vantiro.start(testsupport::buildPath(VANTIRO_EXECUTABLE), c.arguments);
        ASSERT_TRUE(vantiro.waitForFinished(20000));
        EXPECT_EQ(vantiro.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(vantiro.exitCode(), 0);
        const QString out = QString::fromLocal8Bit(vantiro.readAllStandardOutput());
        if (!c.exact.isEmpty()) {
            EXPECT_EQ(out, c.exact);
        }
        for (const QString& words : c.contains)
            EXPECT_TRUE(out.contains(words)) << words.toStdString() << " in:\n" << out.toStdString();
        EXPECT_FALSE(out.contains(QStringLiteral("Vantiro is running"))) << out.toStdString();
        EXPECT_EQ(filesUnder(home.path()), before);
        EXPECT_TRUE(dockWindowId().isEmpty());
    }
}

// `--toggle` with no Vantiro running says so and fails, with or without a display, and starts
// nothing itself; the desktop's notification shows it too, since a key bound to it shows no stderr.
TEST(AppExecutable, ToggleWithoutARunningInstanceSaysSoAndFails) {
    NotificationServer notifications;
    ASSERT_TRUE(notifications.registered);
    for (bool display : {true, false}) {
        SCOPED_TRACE(display ? "with a display" : "without a display");
        notifications.notices.clear();
        QTemporaryDir home;
        QProcessEnvironment env = vantiroEnvironment(home, {});
        if (!display)
            env.remove(QStringLiteral("DISPLAY"));
        const QStringList before = filesUnder(home.path());
        QProcess vantiro;
        vantiro.setProcessEnvironment(env);
        vantiro.start(testsupport::buildPath(VANTIRO_EXECUTABLE), {QStringLiteral("--toggle")});
        // The event loop turns meanwhile: this process is the notification server it waits on.
        ASSERT_TRUE(testsupport::waitUntil([&] { return vantiro.state() == QProcess::NotRunning; }, 20s));
        EXPECT_EQ(vantiro.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(vantiro.exitCode(), 1);
        EXPECT_EQ(QString::fromLocal8Bit(vantiro.readAllStandardError()),
                  QStringLiteral("Vantiro is not running: start it first, then run 'Vantiro --toggle' again.\n"));
        ASSERT_EQ(notifications.notices.size(), 1u);
        EXPECT_EQ(notifications.notices[0].application, QStringLiteral("Vantiro"));
        EXPECT_EQ(notifications.notices[0].summary, QStringLiteral("Vantiro is not running"));
        EXPECT_EQ(notifications.notices[0].body, QStringLiteral("Start Vantiro first, then use the shortcut again."));
        EXPECT_EQ(filesUnder(home.path()), before);
        EXPECT_TRUE(dockWindowId().isEmpty());
    }
}

// Before its set-up is done the running Vantiro takes `--toggle` and does nothing with it: it says
// so on its console and, since a key bound to the command shows no console, on the desktop too.
TEST(AppExecutable, ToggleBeforeTheSetUpIsTakenAndTheDesktopSaysWhyNothingHappens) {
    NotificationServer notifications;
    ASSERT_TRUE(notifications.registered);
    QTemporaryDir home;
    Vantiro vantiro(home);
    // The onboarding is open: the set-up is not done.
    ASSERT_TRUE(testsupport::waitUntil([] { return !dockWindowId().isEmpty(); }, 30s))
        << vantiro.output().toStdString();
    QProcess toggle;
    toggle.setProcessEnvironment(vantiroEnvironment(home, {}));
    toggle.start(testsupport::buildPath(VANTIRO_EXECUTABLE), {QStringLiteral("--toggle")});
    ASSERT_TRUE(testsupport::waitUntil([&] { return toggle.state() == QProcess::NotRunning; }, 20s));
    EXPECT_EQ(toggle.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(toggle.exitCode(), 0) << QString::fromLocal8Bit(toggle.readAllStandardError()).toStdString();
    EXPECT_TRUE(vantiro.says(QStringLiteral("'Vantiro --toggle' does nothing until the set-up in the Vantiro window "
                                            "is complete.")))
        << vantiro.output().toStdString();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !notifications.notices.empty(); }, 20s));
    ASSERT_EQ(notifications.notices.size(), 1u);
    EXPECT_EQ(notifications.notices[0].application, QStringLiteral("Vantiro"));
    EXPECT_EQ(notifications.notices[0].summary, QStringLiteral("Vantiro is not set up yet"));
    EXPECT_EQ(notifications.notices[0].body,
              QStringLiteral("Finish the set-up in the Vantiro window, then use the shortcut again."));
    EXPECT_EQ(vantiro.process.state(), QProcess::Running);
}

// An option that neither Vantiro nor Qt knows ends the process with the reason and starts nothing;
// Qt's own options still reach Qt.
TEST(AppExecutable, AnUnknownOptionIsRefusedAndQtOptionsStillWork) {
    for (const QString& option : {QStringLiteral("--bogus"), QStringLiteral("-x"), QStringLiteral("--versions")}) {
        SCOPED_TRACE(option.toStdString());
        QTemporaryDir home;
        const QStringList before = filesUnder(home.path());
        QProcess vantiro;
        vantiro.setProcessEnvironment(vantiroEnvironment(home, {}));
        vantiro.start(testsupport::buildPath(VANTIRO_EXECUTABLE), {option});
        ASSERT_TRUE(vantiro.waitForFinished(20000));
        EXPECT_EQ(vantiro.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(vantiro.exitCode(), 2);
        const QString name = option.mid(option.lastIndexOf(u'-') + 1);
        EXPECT_EQ(QString::fromLocal8Bit(vantiro.readAllStandardError()),
                  QStringLiteral("Vantiro: unknown option '%1'. See 'Vantiro --help'.\n").arg(name));
        EXPECT_EQ(filesUnder(home.path()), before);
    }
    // -platform is Qt's: an unknown platform plugin is Qt's own failure, not ours.
    QTemporaryDir home;
    QProcess vantiro;
    vantiro.setProcessEnvironment(vantiroEnvironment(home, {}));
    vantiro.start(testsupport::buildPath(VANTIRO_EXECUTABLE),
                  {QStringLiteral("-platform"), QStringLiteral("nosuchplatform")});
    ASSERT_TRUE(vantiro.waitForFinished(20000));
    const QString err = QString::fromLocal8Bit(vantiro.readAllStandardError());
    EXPECT_FALSE(err.contains(QStringLiteral("unknown option"))) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("nosuchplatform"))) << err.toStdString();
}

TEST(AppExecutable, TrayIconSecondStartOpensTheDockAndQuitExitsCleanly) {
    Trayer trayer;
    QTemporaryDir home;
    QDir().mkpath(home.path() + QStringLiteral("/.config/Vantiro"));
    QFile settings(home.path() + QStringLiteral("/.config/Vantiro/Vantiro.conf"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("[General]\nhasCompletedOnboarding=true\n");
    settings.close();
    Vantiro vantiro(home);
    ASSERT_TRUE(vantiro.says(QStringLiteral("Vantiro is running without:")));
    EXPECT_TRUE(testsupport::waitUntil(trayIconEmbedded, 10s));
    EXPECT_TRUE(vantiro.says(QStringLiteral("no API key is stored for openai")));
    EXPECT_FALSE(vantiro.output().contains(QStringLiteral("no system tray")));
    // With the onboarding completed no dock opens at launch (the report comes after the launch
    // steps); a second start opens it.
    EXPECT_TRUE(dockWindowId().isEmpty());
    QString dock;
    // A start within the grace period after launch is ignored: start again until the dock shows.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            startAgain(home);
            return testsupport::waitUntil([&] { return !(dock = dockWindowId()).isEmpty(); }, 1s);
        },
        20s));
    quitFromTheDock(vantiro, dock);
}

// Ended by SIGTERM (a log-out, a service manager, kill) it cleans up as Quit does: neither the
// media back end's temporary copy of the onboarding video nor the instance socket stays behind.
TEST(AppExecutable, EndedBySigtermLeavesNothingBehindInTheTemporaryFolders) {
    QTemporaryDir home;
    const QString temp = home.filePath(QStringLiteral("tmp"));
    const QString runtime = home.filePath(QStringLiteral("run"));
    ASSERT_TRUE(QDir().mkpath(temp));
    ASSERT_TRUE(QDir().mkpath(runtime));
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("TMPDIR"), temp);
    extra.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    const auto entries = [](const QString& folder, const QString& pattern) {
        return QDir(folder).entryList({pattern}, QDir::Files | QDir::System | QDir::Hidden);
    };
    Vantiro vantiro(home, extra);
    // The onboarding opens in the dock and plays its video from a copy in the temporary folder.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !entries(temp, QStringLiteral("Vantiro.*.mp4")).isEmpty(); }, 30s))
        << vantiro.output().toStdString();
    ASSERT_EQ(entries(runtime, QStringLiteral("vantiro-*.sock")).size(), 1);

    vantiro.process.terminate();
    ASSERT_TRUE(vantiro.process.waitForFinished(30000));
    EXPECT_EQ(vantiro.process.exitStatus(), QProcess::NormalExit) << vantiro.output().toStdString();
    EXPECT_EQ(vantiro.process.exitCode(), 0);
    EXPECT_EQ(entries(temp, QStringLiteral("Vantiro*")), QStringList());
    EXPECT_EQ(entries(runtime, QStringLiteral("vantiro-*")), QStringList());
}

TEST(AppExecutable, WithoutATrayItStillRunsAndSaysSo) {
    QTemporaryDir home;
    Vantiro vantiro(home);
    ASSERT_TRUE(vantiro.says(QStringLiteral("no system tray is running")));
    QString dock;
    ASSERT_TRUE(testsupport::waitUntil([&] { return !(dock = dockWindowId()).isEmpty(); }, 10s))
        << vantiro.output().toStdString();
    startAgain(home);
    EXPECT_EQ(vantiro.process.state(), QProcess::Running);
    quitFromTheDock(vantiro, dock);
}

TEST(AppExecutable, WithoutAKeyringItStillRunsAndSaysSo) {
    QTemporaryDir home;
    QProcessEnvironment noBus;
    noBus.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + home.path() + "/no-bus");
    Vantiro vantiro(home, noBus);
    ASSERT_TRUE(vantiro.says(QStringLiteral("the keyring is not available")));
    EXPECT_FALSE(vantiro.output().contains(QStringLiteral("no API key is stored")));
    ASSERT_EQ(vantiro.process.state(), QProcess::Running) << vantiro.output().toStdString();
    QString dock;
    ASSERT_TRUE(testsupport::waitUntil([&] { return !(dock = dockWindowId()).isEmpty(); }, 10s))
        << vantiro.output().toStdString();
    quitFromTheDock(vantiro, dock);
}

// A headless Wayland compositor with a socket of its own.
class Weston {
public:
    explicit Weston(const QString& runtimeDir) {
        process.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
        process.setProcessEnvironment(env);
        process.start(QStringLiteral("weston"),
                      {QStringLiteral("--backend=headless-backend.so"), QStringLiteral("--socket=") + socket,
                       QStringLiteral("--idle-time=0")});
        process.waitForStarted();
        ready = testsupport::waitUntil([&] { return QFile::exists(runtimeDir + QLatin1Char('/') + socket); }, 10s);
    }
    ~Weston() {
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
    }
    const QString socket = QStringLiteral("vantiro-wayland-0");
    QProcess process;
    bool ready = false;
};

TEST(AppExecutable, UnderWaylandItStartsAndSaysWhatIsNotAvailable) {
    QTemporaryDir home;
    // Past the onboarding, so the launch arms the hotkeys (and finds it cannot).
    QDir().mkpath(home.path() + QStringLiteral("/.config/Vantiro"));
    QFile settings(home.path() + QStringLiteral("/.config/Vantiro/Vantiro.conf"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("[General]\nhasCompletedOnboarding=true\ngotAllPermissions=true\n");
    settings.close();
    Weston weston(home.path());
    ASSERT_TRUE(weston.ready) << QString::fromUtf8(weston.process.readAll()).toStdString();
    QProcessEnvironment wayland;
    wayland.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    wayland.insert(QStringLiteral("WAYLAND_DISPLAY"), weston.socket);
    wayland.insert(QStringLiteral("DISPLAY"), QString()); // no X server to fall back on
    Vantiro vantiro(home, wayland);
    ASSERT_TRUE(vantiro.says(QStringLiteral("no X11 display (platform \"wayland\")")))
        << vantiro.output().toStdString();
    EXPECT_TRUE(vantiro.says(QStringLiteral("Global hotkeys are not available on this display server (wayland)")))
        << vantiro.output().toStdString();
    // It keeps running with what it has: a second start finds it there and answering.
    Vantiro second(home, wayland);
    ASSERT_TRUE(second.process.waitForFinished(15000));
    EXPECT_TRUE(second.output().contains(QStringLiteral("Vantiro is already running")))
        << second.output().toStdString();
    ASSERT_EQ(vantiro.process.state(), QProcess::Running) << vantiro.output().toStdString();
    EXPECT_FALSE(vantiro.output().contains(QStringLiteral("Sanitizer"))) << vantiro.output().toStdString();
}

// A Wayland session with an X display beside it, as GNOME gives one through Xwayland: on GNOME the
// program runs on the X display (and says what to enable there), on another Wayland desktop it
// stays on Wayland as before. The voice key reads the keyboard devices when the switch is on;
// none can be read here, so the X server is read instead and the report says how to change that.
TEST(AppExecutable, UnderGnomeWaylandItRunsOnXwaylandAndSaysWhatToEnable) {
    struct Case {
        const char* desktop;
        bool onXwayland;
    };
    for (const Case& c : {Case{"GNOME", true}, Case{"weston", false}}) {
        SCOPED_TRACE(c.desktop);
        QTemporaryDir home;
        QDir().mkpath(home.path() + QStringLiteral("/.config/Vantiro"));
        QFile settings(home.path() + QStringLiteral("/.config/Vantiro/Vantiro.conf"));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write(
            "[General]\nhasCompletedOnboarding=true\ngotAllPermissions=true\nVantiro.ReadKeyboardDevices=true\n");
        settings.close();
        Weston weston(home.path());
        ASSERT_TRUE(weston.ready) << QString::fromUtf8(weston.process.readAll()).toStdString();
        QProcessEnvironment env = vantiroEnvironment(home, {});
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QString::fromLatin1(c.desktop));
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), weston.socket);
        testsupport::LaunchedProgram vantiro(testsupport::buildPath(VANTIRO_EXECUTABLE), env);
        ASSERT_TRUE(vantiro.says(QStringLiteral("Vantiro is running without:"), 30s)) << vantiro.output().toStdString();
        if (c.onXwayland) {
            ASSERT_TRUE(vantiro.says(QStringLiteral("holding the voice key is seen only while an X11 window is in "
                                                    "front: join the input group")))
                << vantiro.output().toStdString();
            const QString out = vantiro.output();
            EXPECT_FALSE(out.contains(QStringLiteral("no X11 display"))) << out.toStdString();
            EXPECT_TRUE(out.contains(QStringLiteral("ℹ️ GNOME on Wayland:"))) << out.toStdString();
            EXPECT_TRUE(out.contains(QStringLiteral("Vantiro runs through Xwayland"))) << out.toStdString();
            EXPECT_TRUE(out.contains(QStringLiteral("GNOME shows one with the AppIndicator extension")))
                << out.toStdString();
            EXPECT_TRUE(out.contains(QStringLiteral("'Vantiro --toggle' to a key in GNOME Settings > Keyboard")))
                << out.toStdString();
            EXPECT_TRUE(vantiro.says(QStringLiteral("no keyboard device can be read by this user")))
                << out.toStdString();
            // The hotkeys start, on the X server.
            EXPECT_FALSE(out.contains(QStringLiteral("Global hotkeys are not available"))) << out.toStdString();
        } else {
            EXPECT_TRUE(vantiro.says(QStringLiteral("no X11 display (platform \"wayland\")")))
                << vantiro.output().toStdString();
            EXPECT_FALSE(vantiro.output().contains(QStringLiteral("GNOME"))) << vantiro.output().toStdString();
        }
        EXPECT_EQ(vantiro.process.state(), QProcess::Running) << vantiro.output().toStdString();
        EXPECT_FALSE(vantiro.output().contains(QStringLiteral("Sanitizer"))) << vantiro.output().toStdString();
    }
}

// glibc's getenv takes no lock: a variable added or removed while threads run may move the array
// another thread reads (the accessibility library's start-up read it, and crashed). The program
// changes its environment before its first thread, whichever platform it picks.
TEST(AppExecutable, NoVariableIsAddedOrRemovedOnceThreadsRun) {
    struct Case {
        const char* desktop; // nullptr: the test's X server
        const char* marker;  // what it prints once it is up; nullptr: its onboarding video plays
    };
    for (const Case& c : {Case{nullptr, nullptr}, Case{"GNOME", "Vantiro is running without:"}}) {
        SCOPED_TRACE(c.desktop ? c.desktop : "X11");
        QTemporaryDir home;
        if (c.desktop) {
            QDir().mkpath(home.path() + QStringLiteral("/.config/Vantiro"));
            QFile settings(home.path() + QStringLiteral("/.config/Vantiro/Vantiro.conf"));
            ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
            settings.write("[General]\nhasCompletedOnboarding=true\ngotAllPermissions=true\n");
        }
        std::optional<Weston> weston;
        QProcessEnvironment env = vantiroEnvironment(home, {});
        env.remove(QStringLiteral("QT_MEDIA_BACKEND"));
        env.remove(QStringLiteral("force_s3tc_enable"));
        if (c.desktop) {
            weston.emplace(home.path());
            ASSERT_TRUE(weston->ready) << QString::fromUtf8(weston->process.readAll()).toStdString();
            env.remove(QStringLiteral("QT_QPA_PLATFORM"));
            env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
            env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QString::fromLatin1(c.desktop));
            env.insert(QStringLiteral("WAYLAND_DISPLAY"), weston->socket);
        }
        const QString log = home.filePath(QStringLiteral("environment-writes"));
        const QString temp = home.filePath(QStringLiteral("tmp"));
        ASSERT_TRUE(QDir().mkpath(temp));
        env.insert(QStringLiteral("TMPDIR"), temp);
        env.insert(QStringLiteral("VANTIRO_TEST_ENVIRONMENT_WRITES"), log);
        env.insert(QStringLiteral("LD_PRELOAD"), testsupport::buildPath(ENVIRONMENT_WRITE_LOG));
        // The sanitizer's library then comes second in the program's list, which it accepts when told.
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:verify_asan_link_order=0"));
        testsupport::LaunchedProgram vantiro(testsupport::buildPath(VANTIRO_EXECUTABLE), env);
        if (c.marker)
            ASSERT_TRUE(vantiro.says(QString::fromLatin1(c.marker), 30s)) << vantiro.output().toStdString();
        else // from a copy in the temporary folder
            ASSERT_TRUE(testsupport::waitUntil(
                [&] { return !QDir(temp).entryList({QStringLiteral("Vantiro.*.mp4")}, QDir::Files).isEmpty(); }, 30s))
                << vantiro.output().toStdString();
        const QString pid = QString::number(vantiro.process.processId());
        vantiro.process.terminate();
        ASSERT_TRUE(vantiro.process.waitForFinished(30000)) << vantiro.output().toStdString();
        // Only its own lines: the engine's helper processes inherit the preload.
        QFile written(log);
        QStringList own;
        if (written.open(QIODevice::ReadOnly))
            for (const QString& line :
                 QString::fromUtf8(written.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                if (line.startsWith(pid + QLatin1Char(' ')))
                    own << line;
        ASSERT_FALSE(own.isEmpty()) << "the preloaded library did not run";
        EXPECT_EQ(own.mid(1).join(QLatin1Char('\n')).toStdString(), "") << vantiro.output().toStdString();
        EXPECT_EQ(own.constFirst(), pid + QStringLiteral(" loaded"));
        EXPECT_FALSE(vantiro.output().contains(QStringLiteral("Sanitizer"))) << vantiro.output().toStdString();
    }
}

// A visible window of the given name and size, by its id.
QString visibleWindow(const QString& name, const QString& size) {
    const QStringList ids =
        testsupport::runProgram(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                            QStringLiteral("--name"), QStringLiteral("^") + name + "$"})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& id : ids) {
        if (testsupport::runProgram(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), id})
                .contains(QStringLiteral("Geometry: ") + size))
            return id;
    }
    return {};
}

bool g_grabRefused = false;
int onXError(Display*, XErrorEvent* error) {
    if (error->error_code == BadAccess)
        g_grabRefused = true;
    return 0;
}

// Vantiro holds Ctrl+Shift+<key> once its hotkeys are armed: until then a grab of ours is
// granted (and let go at once), from then on the X server refuses it.
bool heldByAnotherClient(KeySym key) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const XErrorHandler previous = XSetErrorHandler(onXError);
    const KeyCode code = XKeysymToKeycode(display, key);
    g_grabRefused = false;
    XGrabKey(display, code, ControlMask | ShiftMask, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    const bool refused = g_grabRefused;
    if (!refused) {
        XUngrabKey(display, code, ControlMask | ShiftMask, DefaultRootWindow(display));
        XSync(display, False);
    }
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return refused;
}

void keys(const QString& combination) {
    testsupport::runProgram(QStringLiteral("xdotool"),
                            {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), combination});
}

TEST(AppExecutable, TextModeAndReferThisHotkeysWithoutAKey) {
    testsupport::LoopbackServer provider;
    QTemporaryDir home;
    QDir().mkpath(home.path() + QStringLiteral("/.config/Vantiro"));
    QFile settings(home.path() + QStringLiteral("/.config/Vantiro/Vantiro.conf"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("[General]\nhasCompletedOnboarding=true\ngotAllPermissions=true\nVantiro.Endpoint.OpenAI=" +
                   provider.baseUrl().toUtf8() + "\n");
    settings.close();
    Vantiro vantiro(home);
    ASSERT_TRUE(vantiro.says(QStringLiteral("no API key is stored for openai")));
    ASSERT_TRUE(testsupport::waitUntil([] { return heldByAnotherClient(XK_t) && heldByAnotherClient(XK_r); }, 30s))
        << vantiro.output().toStdString();

    // Ctrl+Shift+T opens the typing window; a query without a key shows the key sentence (the
    // result size) and sends nothing; Escape hides it.
    keys(QStringLiteral("ctrl+shift+t"));
    QString typing;
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return !(typing = visibleWindow(QStringLiteral("Vantiro"), "400x80")).isEmpty(); }, 10s))
        << vantiro.output().toStdString();
    testsupport::runProgram(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"),
                                                        QStringLiteral("20"), QStringLiteral("hello")});
    keys(QStringLiteral("Return"));
    EXPECT_TRUE(
        testsupport::waitUntil([&] { return !visibleWindow(QStringLiteral("Vantiro"), "400x300").isEmpty(); }, 10s));
    EXPECT_EQ(provider.requestCount(), 0u);
    keys(QStringLiteral("Escape"));
    EXPECT_TRUE(
        testsupport::waitUntil([&] { return visibleWindow(QStringLiteral("Vantiro"), "400x").isEmpty(); }, 10s));

    // Ctrl+Shift+R opens the picker; Ctrl+Escape cancels it.
    keys(QStringLiteral("ctrl+shift+r"));
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return !visibleWindow(QStringLiteral("VT Reference"), "600x450").isEmpty(); }, 10s));
    keys(QStringLiteral("ctrl+Escape"));
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return visibleWindow(QStringLiteral("VT Reference"), "600x450").isEmpty(); }, 10s));
    EXPECT_EQ(vantiro.process.state(), QProcess::Running) << vantiro.output().toStdString();
}

// A small X client of the test's own: a window that records the keys it is given, and a grab of
// one combination on the whole display, as a window manager holds one.
class KeyClient {
public:
    KeyClient() : display(XOpenDisplay(nullptr)) {
        if (!display)
            return;
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 40, 40, 240, 120, 0, 0, 0);
        XStoreName(display, window, "Key client");
        XSelectInput(display, window, KeyPressMask);
        XMapWindow(display, window);
        XSync(display, False);
    }
    ~KeyClient() {
        if (display)
            XCloseDisplay(display);
    }
    KeyClient(const KeyClient&) = delete;
    KeyClient& operator=(const KeyClient&) = delete;

    void grab(KeySym key, unsigned modifiers) {
        XGrabKey(display, XKeysymToKeycode(display, key), modifiers, DefaultRootWindow(display), False, GrabModeAsync,
                 GrabModeAsync);
        XSync(display, False);
    }
    QString id() const { return QString::number(window); }
    // Whether a press of the key with these modifiers (at least) has reached the window by now.
    bool received(KeySym key, unsigned modifiers) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == KeyPress)
                pressed.emplace_back(event.xkey.keycode, event.xkey.state);
        }
        const unsigned code = XKeysymToKeycode(display, key);
        return std::any_of(pressed.begin(), pressed.end(),
                           [&](const auto& p) { return p.first == code && (p.second & modifiers) == modifiers; });
    }

    Display* display;
    Window window = 0;
    std::vector<std::pair<unsigned, unsigned>> pressed;
};

// The accessible element of that name in the process's tree, as a screen reader reads it.
std::optional<testsupport::AccessibleNode> element(qint64 pid, const QString& name) {
    QString error;
    for (const testsupport::AccessibleNode& n : testsupport::walkAccessibleTree(&error, 60s, pid)) {
        if (n.showing() && (n.name == name || n.text == name))
            return n;
    }
    return std::nullopt;
}
bool focused(qint64 pid, const QString& name) {
    const auto n = element(pid, name);
    return n && n->has("focused");
}

// The Shortcuts pane driven by keys alone, as a keyboard user drives it, against a combination
// another client holds: the refusal ends the recording, the stored value stays, the user's next
// Shift+Tab moves back in the window and is no hotkey of the whole display afterwards.
TEST(AppExecutable, ARefusedCombinationEndsTheRecordingAndTheNextKeyIsNavigation) {
    KeyClient client;
    ASSERT_NE(client.display, nullptr);
    client.grab(XK_j, ControlMask | Mod1Mask);
    QTemporaryDir home;
    QDir().mkpath(home.path() + QStringLiteral("/.config/Vantiro"));
    const QString settingsFile = home.path() + QStringLiteral("/.config/Vantiro/Vantiro.conf");
    QFile settings(settingsFile);
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("[General]\nhasCompletedOnboarding=true\ngotAllPermissions=true\n");
    settings.close();
    QProcessEnvironment accessible;
    accessible.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    Vantiro vantiro(home, accessible);
    const qint64 pid = vantiro.process.processId();
    ASSERT_TRUE(testsupport::waitUntil([] { return heldByAnotherClient(XK_t) && heldByAnotherClient(XK_r); }, 30s))
        << vantiro.output().toStdString();
    QString dock;
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            startAgain(home);
            return testsupport::waitUntil([&] { return !(dock = dockWindowId()).isEmpty(); }, 1s);
        },
        20s));
    testsupport::runProgram(QStringLiteral("xdotool"),
                            {QStringLiteral("windowactivate"), QStringLiteral("--sync"), dock});
    keys(QStringLiteral("ctrl+comma"));
    QString window;
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return !(window = visibleWindow(QStringLiteral("Settings"), "720x400")).isEmpty(); }, 10s))
        << vantiro.output().toStdString();
    testsupport::runProgram(QStringLiteral("xdotool"),
                            {QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});

    const auto storedReferThis = [&] {
        return QSettings(settingsFile, QSettings::IniFormat).value(QStringLiteral("registerReference"));
    };
    const QVariant before = storedReferThis();

    // The sidebar has the focus: down to "Shortcuts", then Tab to the Refer This recorder.
    ASSERT_TRUE(testsupport::waitUntil([&] { return focused(pid, QStringLiteral("General")); }, 20s));
    for (int i = 0; i < 3; ++i)
        keys(QStringLiteral("Down"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return element(pid, QStringLiteral("Voice Mode")).has_value(); }, 20s));
    const QString record = QStringLiteral("Record Refer This");
    bool reached = false;
    for (int i = 0; i < 8 && !reached; ++i) {
        keys(QStringLiteral("Tab"));
        reached = focused(pid, record);
    }
    ASSERT_TRUE(reached) << "Tab never reached " << record.toStdString();

    // Space records; the button says so to a screen reader.
    keys(QStringLiteral("space"));
    std::optional<testsupport::AccessibleNode> button;
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return (button = element(pid, QStringLiteral("Recording Refer This"))).has_value(); }, 20s));
    EXPECT_TRUE(button->has("checked")) << button->states.join(' ').toStdString();

    keys(QStringLiteral("ctrl+alt+j"));
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return element(pid, QStringLiteral("⌥ ⌃ j is taken by another application.")).has_value(); }, 20s))
        << vantiro.output().toStdString();
    button = element(pid, record);
    ASSERT_TRUE(button.has_value()) << "the button still says it records";
    EXPECT_FALSE(button->has("checked")) << button->states.join(' ').toStdString();

    // The next key moves back in the window and is stored nowhere.
    keys(QStringLiteral("shift+Tab"));
    EXPECT_TRUE(
        testsupport::waitUntil([&] { return focused(pid, QStringLiteral("Reset Toggle Text Mode to default")); }, 20s));
    EXPECT_EQ(storedReferThis(), before);
    EXPECT_TRUE(element(pid, QStringLiteral("Refer This shortcut: ⌃ ⇧ R")).has_value());

    // Shift+Tab still reaches another client, and the old combination still belongs to Vantiro.
    testsupport::runProgram(QStringLiteral("xdotool"),
                            {QStringLiteral("windowactivate"), QStringLiteral("--sync"), client.id()});
    keys(QStringLiteral("shift+Tab"));
    EXPECT_TRUE(testsupport::waitUntil([&] { return client.received(XK_Tab, ShiftMask); }, 10s));
    EXPECT_TRUE(visibleWindow(QStringLiteral("VT Reference"), "600x450").isEmpty());
    EXPECT_TRUE(heldByAnotherClient(XK_r));
    EXPECT_EQ(vantiro.process.state(), QProcess::Running) << vantiro.output().toStdString();
}

} // namespace
