// The real Vantiro executable on its first start, driven through the six onboarding steps with XTest
// (xdotool) against a loopback model-list server, in the test session's X display, keyring and sound server.
#include "ExecutableRun.h"
#include "LaunchedProgram.h"
#include "LoopbackServer.h"
#include "TestKeyring.h"
#include "TestPaths.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atspi/atspi.h>

#include <algorithm>
#include <chrono>

using namespace std::chrono_literals;
using testsupport::dockWindowId;

namespace {

const QString key = QStringLiteral("sk-proj-e2e0123456789abcdefXYZ");
const char* const openAIList =
    R"({"object":"list","data":[{"id":"gpt-4o","object":"model","created":1715367049,"owned_by":"system"}]})";

// "role: name" of every showing, named element of the process's accessibility tree, as a screen reader
// walks it over AT-SPI.
void walk(AtspiAccessible* element, QStringList& out, int depth) {
    if (depth > 40)
        return;
    GError* error = nullptr;
    if (depth > 1) {
        AtspiStateSet* states = atspi_accessible_get_state_set(element);
        const bool showing = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
        if (states)
            g_object_unref(states);
        if (!showing)
            return;
    }
    // The role by which role it is: AT-SPI 2.56 spells ATSPI_ROLE_PUSH_BUTTON "button", 2.46 "push button".
    const AtspiRole kind = atspi_accessible_get_role(element, &error);
    g_clear_error(&error);
    gchar* role =
        kind == ATSPI_ROLE_PUSH_BUTTON ? g_strdup("push button") : atspi_accessible_get_role_name(element, &error);
    g_clear_error(&error);
    gchar* name = atspi_accessible_get_name(element, &error);
    g_clear_error(&error);
    if (role && name && *name)
        out.append(QStringLiteral("%1: %2").arg(QString::fromUtf8(role), QString::fromUtf8(name)));
    g_free(role);
    g_free(name);
    const int count = atspi_accessible_get_child_count(element, &error);
    g_clear_error(&error);
    for (int i = 0; i < count; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(element, i, &error);
        g_clear_error(&error);
        if (child) {
            walk(child, out, depth + 1);
            g_object_unref(child);
        }
    }
}

QStringList accessibilityTree(qint64 pid) {
    QStringList out;
    if (atspi_init() > 1)
        return out;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    GError* error = nullptr;
    const int apps = atspi_accessible_get_child_count(desktop, &error);
    g_clear_error(&error);
    for (int i = 0; i < apps; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &error);
        g_clear_error(&error);
        if (!app)
            continue;
        if (atspi_accessible_get_process_id(app, &error) == guint(pid))
            walk(app, out, 0);
        g_clear_error(&error);
        g_object_unref(app);
    }
    g_object_unref(desktop);
    return out;
}

using testsupport::hotkeysArmed; // our grab of its text-mode key (Ctrl+Shift+T) is refused once armed

QProcessEnvironment vantiroEnvironment(const QString& home) {
    // XDG_RUNTIME_DIR stays the session's: the sound server's socket (the microphone) lives there.
    QProcessEnvironment env = testsupport::freshHomeEnvironment(home);
    env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    return env;
}

class Vantiro : public testsupport::LaunchedProgram {
public:
    explicit Vantiro(const QString& home)
        : LaunchedProgram(testsupport::buildPath(VANTIRO_EXECUTABLE), vantiroEnvironment(home)) {}
};

// A silent microphone for the session, for as long as the test runs.
class NullMicrophone {
public:
    NullMicrophone() {
        module = testsupport::runProgram("pactl", {"load-module", "module-null-source", "source_name=vantiro_e2e_mic",
                                                   "description=E2EMicrophone"})
                     .trimmed();
    }
    ~NullMicrophone() {
        if (!module.isEmpty())
            testsupport::runProgram("pactl", {"unload-module", module});
    }
    QString module;
};

class FirstRun : public ::testing::Test {
protected:
    QTemporaryDir home;
    testsupport::LoopbackServer server;
    QString dock;
    int menuBarHeight = 0;

    QString settingsFile() const { return home.path() + "/.config/Vantiro/Vantiro.conf"; }
    bool setting(const char* name) const {
        QSettings s(settingsFile(), QSettings::IniFormat);
        return s.value(QString::fromLatin1(name)).toBool();
    }

    // Points in the 1024 x 640 page, below the dock's menu bar.
    void click(int x, int y) {
        testsupport::runProgram(
            "xdotool", {"mousemove", "--window", dock, QString::number(x), QString::number(y + menuBarHeight)});
        testsupport::runProgram("xdotool", {"click", "1"});
    }
    void primary() { click(970, 596); }

    // Whether the program's accessibility tree comes to show `element` ("role: name"): the step
    // it belongs to is on screen.
    bool shows(const QString& element, std::chrono::milliseconds limit = 10s) {
        return testsupport::waitUntil([&] { return accessibilityTree(vantiroPid).contains(element); }, limit);
    }
    std::string tree() const { return accessibilityTree(vantiroPid).join(" | ").toStdString(); }

    // The dock as it shows once it has stopped changing: two grabs in a row alike.
    void screenshot(const QString& name) {
        QImage previous, shot;
        // A caret may blink on: a moving picture is kept as it is after a while.
        testsupport::waitUntil(
            [&] {
                previous = shot;
                shot = QGuiApplication::primaryScreen()->grabWindow(dock.toULongLong()).toImage();
                return !previous.isNull() && shot == previous;
            },
            10s);
        QDir().mkpath(testsupport::buildPath(ONBOARDING_SCREENSHOT_DIR));
        EXPECT_TRUE(shot.save(testsupport::buildPath(ONBOARDING_SCREENSHOT_DIR "/e2e-%1.png").arg(name)));
    }
    qint64 vantiroPid = 0;
};

TEST_F(FirstRun, WalksThroughTheOnboardingArmsTheVoiceKeyAndLaterLaunchesSkipIt) {
    if (!testsupport::inPrivateTestSession())
        GTEST_SKIP() << "drives the keyring and sound server of scripts/test-env only";
    NullMicrophone microphone;
    ASSERT_FALSE(microphone.module.isEmpty());
    server.setHandler([](const testsupport::RecordedRequest& r) {
        return r.path == "/v1/models" ? testsupport::CannedReply{200, openAIList} : testsupport::CannedReply{404, "{}"};
    });
    QDir().mkpath(home.path() + "/.config/Vantiro");
    {
        QFile conf(settingsFile());
        ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
        conf.write(QStringLiteral("[General]\nVantiro.Endpoint.OpenAI=%1\n").arg(server.baseUrl()).toUtf8());
    }
    testsupport::runProgram("secret-tool", {"clear", "service", "kva.fsbjvxl.zdadasx", "account", "api-key-openai"});

    Vantiro vantiro(home.path());
    vantiroPid = vantiro.process.processId();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !(dock = dockWindowId()).isEmpty(); }, 20s))
        << vantiro.output().toStdString();
    const QString geometry = testsupport::runProgram("xdotool", {"getwindowgeometry", dock});
    const auto match = QRegularExpression("Geometry: 1024x(\\d+)").match(geometry);
    ASSERT_TRUE(match.hasMatch());
    menuBarHeight = match.captured(1).toInt() - 640;
    testsupport::runProgram("xdotool", {"windowactivate", "--sync", dock});
    // The accessibility bridge registers a moment after the first window.
    ASSERT_TRUE(shows("push button: Start Setup", 20s)) << tree();
    screenshot("0-welcome"); // once the logo's entrance has ended
    // The page was shown: the login item is registered.
    EXPECT_TRUE(
        testsupport::waitUntil([&] { return QFile::exists(home.path() + "/.config/autostart/vantiro.desktop"); }, 5s));

    primary(); // Start Setup
    ASSERT_TRUE(shows("password text: API Key")) << tree();
    // The server hands the program its input in order: the click on the field comes before the typing.
    click(840, 311); // the key field
    testsupport::runProgram("xdotool", {"type", "--delay", "20", key});
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return testsupport::secretToolLookup("kva.fsbjvxl.zdadasx", "api-key-openai") == key; }, 5s));
    screenshot("1-key");
    {
        const QStringList tree = accessibilityTree(vantiro.process.processId());
        const std::string shown = tree.join(" | ").toStdString();
        for (const char* element : {"combo box: Provider", "password text: API Key", "push button: Back",
                                    "push button: Continue", "push button: How to get your API key"})
            EXPECT_TRUE(tree.contains(QString::fromLatin1(element))) << element << " in " << shown;
        // Only the shown step is there.
        EXPECT_FALSE(tree.join(' ').contains("Open Keyboard Settings")) << shown;
        EXPECT_FALSE(tree.join(' ').contains("Microphone")) << shown;
    }
    EXPECT_EQ(server.requestCount(), 0u);
    primary(); // Continue: the model list is fetched with the key
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.requestCount() == 1; }, 10s));
    EXPECT_EQ(server.lastRequest().header("Authorization"), "Bearer " + key.toStdString());

    // All three are granted here (an input device, the recogniser's model, XTest); the first poll says so.
    {
        const QStringList granted = {"push button: Microphone: Granted", "push button: Speech Recognition: Granted",
                                     "push button: Accessibility: Granted"};
        QStringList tree;
        testsupport::waitUntil(
            [&] {
                tree = accessibilityTree(vantiro.process.processId());
                return std::all_of(granted.begin(), granted.end(), [&](const QString& e) { return tree.contains(e); });
            },
            10s);
        for (const QString& element : granted)
            EXPECT_TRUE(tree.contains(element)) << element.toStdString() << " in " << tree.join(" | ").toStdString();
    }
    screenshot("2-permissions");
    primary();
    EXPECT_TRUE(shows("push button: Play setup video")) << tree();
    screenshot("3-hotkey");
    EXPECT_FALSE(setting("gotAllPermissions"));
    primary(); // leaving the hotkey step arms the assistant
    ASSERT_TRUE(testsupport::waitUntil([&] { return setting("gotAllPermissions"); }, 5s))
        << vantiro.output().toStdString();
    EXPECT_TRUE(shows("label: Lets test this out!")) << tree();
    screenshot("4-launch");

    // The test run is a real voice request: hold the stand-in for fn on the server's keyboard,
    // once the hotkeys are armed.
    ASSERT_TRUE(testsupport::waitUntil([] { return hotkeysArmed(); }, 20s)) << vantiro.output().toStdString();
    testsupport::runProgram("xdotool", {"keydown", "Menu"});
    QThread::msleep(1200); // held as a person holds it
    testsupport::runProgram("xdotool", {"keyup", "Menu"});
    EXPECT_TRUE(vantiro.says(QStringLiteral("VTSTT: Started listening"), 10s)) << vantiro.output().toStdString();

    primary(); // to the last step
    EXPECT_TRUE(shows("push button: Close")) << tree();
    screenshot("5-get-started");
    EXPECT_FALSE(setting("hasCompletedOnboarding"));
    primary(); // Close
    ASSERT_TRUE(testsupport::waitUntil([&] { return setting("hasCompletedOnboarding"); }, 5s));
    // The onboarding has made way for the dashboard.
    EXPECT_TRUE(shows("label: Follow us")) << tree();
    EXPECT_FALSE(accessibilityTree(vantiroPid).contains("push button: Close")) << tree();
    screenshot("6-dashboard");

    // The key is in the keyring and in no file.
    QDirIterator files(home.path(), QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile f(files.next());
        if (f.size() < 16 * 1024 * 1024 && f.open(QIODevice::ReadOnly)) {
            EXPECT_FALSE(f.readAll().contains(key.toUtf8())) << f.fileName().toStdString();
        }
    }

    // The next launch skips the onboarding: no dock opens by itself.
    vantiro.process.kill();
    vantiro.process.waitForFinished();
    ASSERT_TRUE(testsupport::waitUntil([&] { return dockWindowId().isEmpty(); }, 5s));
    Vantiro again(home.path());
    // The report comes after the launch steps, which would have opened the dock.
    ASSERT_TRUE(again.says(QStringLiteral("Vantiro is running without:"), 20s)) << again.output().toStdString();
    EXPECT_TRUE(dockWindowId().isEmpty());
    EXPECT_TRUE(QFile::exists(home.path() + "/.config/autostart/vantiro.desktop"));
}

} // namespace
