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

// One showing element of the tree: "role: name", where it is on the screen, whether it has the focus.
struct Element {
    QString label;
    QRect box;
    bool focused = false;
};

void collect(AtspiAccessible* element, QList<Element>& out, int depth) {
    if (depth > 40)
        return;
    GError* error = nullptr;
    bool focused = false;
    if (depth > 1) {
        AtspiStateSet* states = atspi_accessible_get_state_set(element);
        const bool showing = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
        focused = states && atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
        if (states)
            g_object_unref(states);
        if (!showing)
            return;
    }
    const AtspiRole kind = atspi_accessible_get_role(element, &error);
    g_clear_error(&error);
    gchar* role =
        kind == ATSPI_ROLE_PUSH_BUTTON ? g_strdup("push button") : atspi_accessible_get_role_name(element, &error);
    g_clear_error(&error);
    gchar* name = atspi_accessible_get_name(element, &error);
    g_clear_error(&error);
    if (role && name && *name) {
        Element e;
        e.label = QStringLiteral("%1: %2").arg(QString::fromUtf8(role), QString::fromUtf8(name));
        e.focused = focused;
        if (AtspiComponent* component = atspi_accessible_get_component_iface(element)) {
            if (AtspiRect* r = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error)) {
                e.box = QRect(r->x, r->y, r->width, r->height);
                g_free(r);
            }
            g_clear_error(&error);
            g_object_unref(component);
        }
        out.append(e);
    }
    g_free(role);
    g_free(name);
    const int count = atspi_accessible_get_child_count(element, &error);
    g_clear_error(&error);
    for (int i = 0; i < count; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(element, i, &error);
        g_clear_error(&error);
        if (child) {
            collect(child, out, depth + 1);
            g_object_unref(child);
        }
    }
}

QList<Element> elements(qint64 pid) {
    QList<Element> out;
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
            collect(app, out, 0);
        g_clear_error(&error);
        g_object_unref(app);
    }
    g_object_unref(desktop);
    return out;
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

QProcessEnvironment vantiroEnvironment(const QString& home, const QString& scale = {}) {
    // XDG_RUNTIME_DIR stays the session's: the sound server's socket (the microphone) lives there.
    QProcessEnvironment env = testsupport::freshHomeEnvironment(home);
    env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    if (!scale.isEmpty())
        env.insert("QT_SCALE_FACTOR", scale);
    return env;
}

class Vantiro : public testsupport::LaunchedProgram {
public:
    explicit Vantiro(const QString& home, const QString& scale = {})
        : LaunchedProgram(testsupport::buildPath(VANTIRO_EXECUTABLE), vantiroEnvironment(home, scale)) {}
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

// At 200 % on the 1920 x 1080 screen the 1024 x 640 page is larger than the screen: the window
// keeps to the screen and the page scrolls, so a keyboard user reaches Start Setup, Back and
// Continue and each lies on the screen when it has the focus.
TEST(FirstRunScaled, AtTwiceTheSizeTheDockKeepsToTheScreenAndEveryButtonComesIntoView) {
    QTemporaryDir home;
    Vantiro vantiro(home.path(), QStringLiteral("2"));
    const qint64 pid = vantiro.process.processId();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    ASSERT_EQ(screen.size(), QSize(1920, 1080)) << "the test session's screen";
    QString dock;
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            const QStringList ids =
                testsupport::runProgram("xdotool", {"search", "--onlyvisible", "--name", "^Vantiro$"})
                    .split('\n', Qt::SkipEmptyParts);
            dock = ids.isEmpty() ? QString() : ids.first();
            return !dock.isEmpty();
        },
        20s))
        << vantiro.output().toStdString();
    // The window with its frame inside the screen, once the window manager has framed it.
    const auto frame = [&] {
        const QString info = testsupport::runProgram("xwininfo", {"-id", dock, "-frame"});
        const auto number = [&](const char* what) {
            const auto m = QRegularExpression(QStringLiteral("%1:\\s+(-?\\d+)").arg(QLatin1String(what))).match(info);
            return m.hasMatch() ? m.captured(1).toInt() : -1;
        };
        return QRect(number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"),
                     number("Height"));
    };
    QRect client;
    testsupport::waitUntil([&] { return screen.contains(client = frame()); }, 10s);
    EXPECT_TRUE(screen.contains(client)) << client.x() << "," << client.y() << " " << client.width() << "x"
                                         << client.height();
    testsupport::runProgram("xdotool", {"windowactivate", "--sync", dock});

    // Tab until the element has the focus (each Tab waits for the focus to move); it is then on the screen.
    const auto focusedLabel = [&] {
        for (const Element& e : elements(pid))
            if (e.focused && !e.label.startsWith(QStringLiteral("frame")))
                return e;
        return Element{};
    };
    const auto tabTo = [&](const QString& label) {
        Element found = focusedLabel();
        bool reached = found.label == label;
        for (int i = 0; i < 20 && !reached; ++i) {
            const QString before = found.label;
            testsupport::runProgram("xdotool", {"key", "Tab"});
            testsupport::waitUntil([&] { return (found = focusedLabel()).label != before; }, 5s);
            reached = found.label == label;
        }
        EXPECT_TRUE(reached) << label.toStdString() << " never took the focus";
        if (!reached)
            return;
        // Scrolled into view, inside the window's visible part.
        Element shown = found;
        testsupport::waitUntil(
            [&] {
                for (const Element& e : elements(pid))
                    if (e.label == label)
                        shown = e;
                return client.contains(shown.box);
            },
            5s);
        EXPECT_TRUE(screen.contains(shown.box) && client.contains(shown.box))
            << label.toStdString() << " at " << shown.box.x() << "," << shown.box.y() << " " << shown.box.width() << "x"
            << shown.box.height();
        QDir().mkpath(testsupport::buildPath(ONBOARDING_SCREENSHOT_DIR));
        QString name = label;
        name.replace(QRegularExpression("[^A-Za-z]+"), "-");
        QGuiApplication::primaryScreen()->grabWindow(0).save(
            testsupport::buildPath(ONBOARDING_SCREENSHOT_DIR "/e2e-200-percent-%1.png").arg(name));
    };
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return accessibilityTree(pid).contains(QStringLiteral("push button: Start Setup")); }, 20s));
    tabTo(QStringLiteral("push button: Start Setup"));
    testsupport::runProgram("xdotool", {"key", "Return"});
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return accessibilityTree(pid).contains(QStringLiteral("push button: Continue")); }, 20s));
    tabTo(QStringLiteral("push button: Back"));
    tabTo(QStringLiteral("push button: Continue"));
    EXPECT_EQ(vantiro.process.state(), QProcess::Running) << vantiro.output().toStdString();
}

} // namespace
