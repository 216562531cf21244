// The real Vantiro executable in the test display: a fresh home, no provider key.
#include "TestPaths.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "LaunchedProgram.h"
#include "LoopbackServer.h"
#include "VantiroVersion.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <memory>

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
// nothing itself.
TEST(AppExecutable, ToggleWithoutARunningInstanceSaysSoAndFails) {
    for (bool display : {true, false}) {
        SCOPED_TRACE(display ? "with a display" : "without a display");
        QTemporaryDir home;
        QProcessEnvironment env = vantiroEnvironment(home, {});
        if (!display)
            env.remove(QStringLiteral("DISPLAY"));
        const QStringList before = filesUnder(home.path());
        QProcess vantiro;
        vantiro.setProcessEnvironment(env);
        vantiro.start(testsupport::buildPath(VANTIRO_EXECUTABLE), {QStringLiteral("--toggle")});
        ASSERT_TRUE(vantiro.waitForFinished(20000));
        EXPECT_EQ(vantiro.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(vantiro.exitCode(), 1);
        EXPECT_EQ(QString::fromLocal8Bit(vantiro.readAllStandardError()),
                  QStringLiteral("Vantiro is not running: start it first, then run 'Vantiro --toggle' again.\n"));
        EXPECT_EQ(filesUnder(home.path()), before);
        EXPECT_TRUE(dockWindowId().isEmpty());
    }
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

} // namespace
