// The real Vantiro executable in the test display: a fresh home, no provider key.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include "LoopbackServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

namespace {

QString run(const QString& program, const QStringList& args) {
    QProcess process;
    process.start(program, args);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

template <typename Predicate> bool waitFor(Predicate done, std::chrono::milliseconds limit) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limit.count())
        QThread::msleep(50);
    return done();
}

// Window lines of the whole tree: indentation, id, name, class.
// Our tray icon: a "Vantiro" window inside trayer's panel.
bool trayIconEmbedded() {
    const QStringList panels = run(QStringLiteral("xdotool"),
                                   {QStringLiteral("search"), QStringLiteral("--classname"), QStringLiteral("^panel$")})
                                   .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& panel : panels) {
        if (run(QStringLiteral("xwininfo"), {QStringLiteral("-tree"), QStringLiteral("-id"), panel})
                .contains(QStringLiteral("(\"Vantiro\" \"Vantiro\")")))
            return true;
    }
    return false;
}

// The dock window's id: Vantiro's visible window 1024 points wide.
QString dockWindowId() {
    const QStringList ids = run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                            QStringLiteral("--name"), QStringLiteral("^Vantiro$")})
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& id : ids) {
        if (run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), id})
                .contains(QStringLiteral("Geometry: 1024x")))
            return id;
    }
    return {};
}

class Vantiro {
public:
    explicit Vantiro(QTemporaryDir& home, QProcessEnvironment extra = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString root = home.path();
        env.insert(QStringLiteral("HOME"), root);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root);
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        for (const QString& key : extra.keys())
            env.insert(key, extra.value(key));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(VANTIRO_EXECUTABLE), {});
        process.waitForStarted();
    }
    ~Vantiro() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    QString output() {
        process.waitForReadyRead(50);
        text += QString::fromUtf8(process.readAll());
        return text;
    }
    bool says(const QString& words, std::chrono::milliseconds limit = 15s) {
        return waitFor([&] { return output().contains(words); }, limit);
    }
    QProcess process;
    QString text;
};

class Trayer {
public:
    Trayer() {
        process.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"),
                                                 QStringLiteral("--widthtype"), QStringLiteral("request")});
        process.waitForStarted();
        waitFor(
            [] {
                return !run(QStringLiteral("xdotool"),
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
    run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), dock});
    run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+q")});
    ASSERT_TRUE(vantiro.process.waitForFinished(10000)) << vantiro.output().toStdString();
    EXPECT_EQ(vantiro.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(vantiro.process.exitCode(), 0);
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
    EXPECT_TRUE(waitFor(trayIconEmbedded, 10s));
    EXPECT_TRUE(vantiro.says(QStringLiteral("no API key is stored for openai")));
    EXPECT_FALSE(vantiro.output().contains(QStringLiteral("no system tray")));
    // With the onboarding completed no dock opens at launch; a second start opens it.
    QThread::msleep(2500);
    EXPECT_TRUE(dockWindowId().isEmpty());
    QString dock;
    startAgain(home);
    ASSERT_TRUE(waitFor([&] { return !(dock = dockWindowId()).isEmpty(); }, 10s));
    quitFromTheDock(vantiro, dock);
}

TEST(AppExecutable, WithoutATrayItStillRunsAndSaysSo) {
    QTemporaryDir home;
    Vantiro vantiro(home);
    ASSERT_TRUE(vantiro.says(QStringLiteral("no system tray is running")));
    QString dock;
    ASSERT_TRUE(waitFor([&] { return !(dock = dockWindowId()).isEmpty(); }, 10s)) << vantiro.output().toStdString();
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
    QThread::msleep(2000);
    ASSERT_EQ(vantiro.process.state(), QProcess::Running) << vantiro.output().toStdString();
    QString dock;
    ASSERT_TRUE(waitFor([&] { return !(dock = dockWindowId()).isEmpty(); }, 10s)) << vantiro.output().toStdString();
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
        ready = waitFor([&] { return QFile::exists(runtimeDir + QLatin1Char('/') + socket); }, 10s);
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
    // It keeps running with what it has.
    QThread::msleep(2000);
    ASSERT_EQ(vantiro.process.state(), QProcess::Running) << vantiro.output().toStdString();
    EXPECT_FALSE(vantiro.output().contains(QStringLiteral("Sanitizer"))) << vantiro.output().toStdString();
}

// A visible window of the given name and size, by its id.
QString visibleWindow(const QString& name, const QString& size) {
    const QStringList ids = run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                            QStringLiteral("--name"), QStringLiteral("^") + name + "$"})
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& id : ids) {
        if (run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), id})
                .contains(QStringLiteral("Geometry: ") + size))
            return id;
    }
    return {};
}

void keys(const QString& combination) {
    run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), combination});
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
    QThread::msleep(1500); // the launch steps and the hotkey tap

    // Ctrl+Shift+T opens the typing window; a query without a key shows the key sentence (the
    // result size) and sends nothing; Escape hides it.
    keys(QStringLiteral("ctrl+shift+t"));
    QString typing;
    ASSERT_TRUE(waitFor([&] { return !(typing = visibleWindow(QStringLiteral("Vantiro"), "400x80")).isEmpty(); }, 10s))
        << vantiro.output().toStdString();
    run(QStringLiteral("xdotool"),
        {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("hello")});
    keys(QStringLiteral("Return"));
    EXPECT_TRUE(waitFor([&] { return !visibleWindow(QStringLiteral("Vantiro"), "400x300").isEmpty(); }, 10s));
    EXPECT_EQ(provider.requestCount(), 0u);
    keys(QStringLiteral("Escape"));
    EXPECT_TRUE(waitFor([&] { return visibleWindow(QStringLiteral("Vantiro"), "400x").isEmpty(); }, 10s));

    // Ctrl+Shift+R opens the picker; Ctrl+Escape cancels it.
    keys(QStringLiteral("ctrl+shift+r"));
    ASSERT_TRUE(waitFor([&] { return !visibleWindow(QStringLiteral("VT Reference"), "600x450").isEmpty(); }, 10s));
    keys(QStringLiteral("ctrl+Escape"));
    EXPECT_TRUE(waitFor([&] { return visibleWindow(QStringLiteral("VT Reference"), "600x450").isEmpty(); }, 10s));
    EXPECT_EQ(vantiro.process.state(), QProcess::Running) << vantiro.output().toStdString();
}

} // namespace
