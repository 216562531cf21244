// The hotkeys' portal key source under a real kwin_wayland with the real xdg-desktop-portal and
// KDE's back end (tests/plasma/kwin-session): grabbed combinations become the session's shortcuts,
// keys pressed through KWin's fake input raise Activated and Deactivated, and those become the key
// events the engine matches.
#include "Hotkeys.h"
#include "PortalKeySource.h"
#include "WaylandGtkWindow.h"

#include "linux/KWinFakeInput.h"

#include "RunTask.h"
#include "TestPaths.h"

#include <Tapwire/KeyEvent.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using namespace Tapwire;

namespace {

constexpr std::int64_t kKeyV = 9; // virtual key codes
constexpr std::int64_t kKeyT = 17;
constexpr std::int64_t kKeyR = 15;
constexpr std::int64_t kSpace = 49;
constexpr std::int64_t kF5 = 96;
constexpr CGEventFlags kCtrlAlt = EventFlags::control | EventFlags::alternate;
constexpr CGEventFlags kCtrlShift = EventFlags::control | EventFlags::shift;

TEST(PortalTriggers, EachGrabBecomesAShortcutInTheXdgFormatOrNoneWhereThePortalCannotBindIt) {
    const struct {
        KeyGrab grab;
        const char* trigger;
    } cases[] = {
        // KDE stores "Ctrl+Alt+V" as no key at all: upper-case modifiers, the key's keysym name.
        {KeyGrab{kKeyV, kCtrlAlt, false}, "CTRL+ALT+v"},
        {KeyGrab{kKeyT, kCtrlShift, false}, "CTRL+SHIFT+t"},
        {KeyGrab{kKeyT, EventFlags::command | EventFlags::alternate, false}, "ALT+LOGO+t"},
        {KeyGrab{kSpace, EventFlags::control, false}, "CTRL+space"},
        {KeyGrab{kF5, 0, false}, "F5"},
        // fn alone: the stand-in key, by its name.
        {KeyGrab{-1, EventFlags::secondaryFn, true}, "Menu"},
        // A modifier key alone, and fn with another key: no shortcut the portal's format can write.
        {KeyGrab{KeyCodes::rightOption, EventFlags::alternate, true}, ""},
        {KeyGrab{kKeyT, EventFlags::secondaryFn, false}, ""},
    };
    for (const auto& c : cases) {
        const PortalKeySource::Shortcut shortcut = PortalKeySource::shortcutFor(c.grab, QStringLiteral("Menu"));
        EXPECT_EQ(shortcut.trigger, QLatin1String(c.trigger));
        EXPECT_EQ(shortcut.id, shortcut.trigger); // a changed combination is a new shortcut
        EXPECT_FALSE(shortcut.description.isEmpty());
    }
}

// KWin offers fake input only to a program whose installed desktop entry names it: this suite
// installs one for itself, as Vantiro's package does for Vantiro.
void grantFakeInputToThisProgram() {
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/applications");
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile entry(folder + QStringLiteral("/vantiro-plasma-shortcuts-test.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nType=Application\nName=Plasma shortcuts test\nExec=" +
                QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().toUtf8() +
                "\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n");
}

// The source on a thread of its own, as the engine runs it, recording what it delivers.
class PlasmaShortcuts : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(qEnvironmentVariable("XDG_CURRENT_DESKTOP"), QStringLiteral("KDE"))
            << "no KWin session: run the suite through scripts/test-env (its plasma resource)";
        grantFakeInputToThisProgram();
        ASSERT_TRUE(testsupport::waitUntil([&] { return (keys = KWinFakeInput::connect()) != nullptr; }, 20s))
            << "KWin offers no fake input to a program whose desktop entry names it";
    }

    void TearDown() override { stop(); }

    // Opens and runs the source; false with the reason when it did not come up.
    bool start(std::vector<KeyGrab> grabs, QString* failure) {
        source.setGrabs(std::move(grabs));
        if (!source.open(failure))
            return false;
        thread = std::thread([this] {
            QString why;
            source.run(
                [this](const KeyEvent& event) {
                    std::lock_guard lock(mutex);
                    events.push_back(event);
                    return true;
                },
                [this] { live = true; }, &why);
            std::lock_guard lock(mutex);
            ended = why;
            done = true;
        });
        if (!testsupport::waitUntil([this] { return live.load() || done.load(); }, 60s))
            *failure = QStringLiteral("the source came up within a minute neither live nor failed");
        std::lock_guard lock(mutex);
        if (!live)
            *failure = ended;
        return live;
    }

    void stop() {
        source.close();
        if (thread.joinable())
            thread.join();
    }

    std::vector<KeyEvent> taken() {
        std::lock_guard lock(mutex);
        return events;
    }

    void chordDown(const QStringList& names, bool down) {
        std::vector<WaylandKeys::Key> sequence;
        for (const QString& name : names)
            sequence.push_back({keys->keyCode(name), down});
        if (!down)
            std::reverse(sequence.begin(), sequence.end());
        ASSERT_TRUE(keys->send(sequence));
    }

    PortalKeySource source{PortalKeySource::Options{QStringLiteral("Menu"), PortalKeySource::lostReleaseLimit, 30s}};
    std::unique_ptr<KWinFakeInput> keys;
    std::thread thread;
    std::atomic<bool> live{false};
    std::atomic<bool> done{false};
    std::mutex mutex;
    std::vector<KeyEvent> events;
    QString ended;
};

using Sequence = std::vector<std::pair<EventType, std::int64_t>>;

void expectSequence(const std::vector<KeyEvent>& got, const Sequence& wanted) {
    ASSERT_EQ(got.size(), wanted.size());
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        EXPECT_EQ(got[i].type, wanted[i].first) << i;
        EXPECT_EQ(got[i].keyCode, wanted[i].second) << i;
    }
}

// Held for as long as KWin repeats the shortcut's activation several times: one press and one
// release; the fn stand-in sets and clears the fn flag.
TEST_F(PlasmaShortcuts, AHeldShortcutIsOnePressAndOneReleaseWhateverTheDesktopRepeats) {
    QString failure;
    ASSERT_TRUE(start({KeyGrab{kKeyV, kCtrlAlt, false}, KeyGrab{-1, EventFlags::secondaryFn, true}}, &failure))
        << failure.toStdString();
    const std::map<QString, QString> bound = source.boundTriggers();
    ASSERT_EQ(bound.size(), 2u);
    EXPECT_FALSE(bound.at(QStringLiteral("CTRL+ALT+v")).isEmpty()) << "KDE bound no key to Ctrl+Alt+V";
    EXPECT_FALSE(bound.at(QStringLiteral("Menu")).isEmpty()) << "KDE bound no key to Menu";

    chordDown({QStringLiteral("Control_L"), QStringLiteral("Alt_L"), QStringLiteral("v")}, true);
    ASSERT_TRUE(testsupport::waitUntil([&] { return taken().size() >= 3; }, 20s)) << "no press came through";
    // The desktop repeats the activation while the key is down: each repeat is dropped.
    EXPECT_TRUE(testsupport::waitUntil([&] { return source.droppedRepeats() >= 3; }, 20s)) << source.droppedRepeats();
    chordDown({QStringLiteral("Control_L"), QStringLiteral("Alt_L"), QStringLiteral("v")}, false);
    ASSERT_TRUE(testsupport::waitUntil([&] { return taken().size() >= 6; }, 20s)) << "no release came through";
    const std::vector<KeyEvent> combination = taken();
    expectSequence(combination, {{EventType::flagsChanged, KeyCodes::leftControl},
                                 {EventType::flagsChanged, KeyCodes::leftOption},
                                 {EventType::keyDown, kKeyV},
                                 {EventType::keyUp, kKeyV},
                                 {EventType::flagsChanged, KeyCodes::leftOption},
                                 {EventType::flagsChanged, KeyCodes::leftControl}});
    EXPECT_EQ(combination[2].flags, kCtrlAlt);
    EXPECT_EQ(combination[5].flags, 0u);

    chordDown({QStringLiteral("Menu")}, true);
    chordDown({QStringLiteral("Menu")}, false);
    ASSERT_TRUE(testsupport::waitUntil([&] { return taken().size() >= 8; }, 20s));
    const std::vector<KeyEvent> all = taken();
    const std::vector<KeyEvent> fn(all.begin() + 6, all.end());
    expectSequence(fn, {{EventType::flagsChanged, KeyCodes::function}, {EventType::flagsChanged, KeyCodes::function}});
    EXPECT_EQ(fn[0].flags, EventFlags::secondaryFn);
    EXPECT_EQ(fn[1].flags, 0u);
}

// New grabs replace the session's shortcuts: the old combination fires nothing, the new one does.
// A grab the engine drops while its key is down stays bound until the release has come.
TEST_F(PlasmaShortcuts, ChangedGrabsAreBoundAgainWithoutLosingAHeldKey) {
    QString failure;
    ASSERT_TRUE(start({KeyGrab{kKeyV, kCtrlAlt, false}}, &failure)) << failure.toStdString();
    chordDown({QStringLiteral("Control_L"), QStringLiteral("Alt_L"), QStringLiteral("v")}, true);
    ASSERT_TRUE(testsupport::waitUntil([&] { return taken().size() >= 3; }, 20s));
    // As the engine does while the key is down: its grab left out.
    source.setGrabs({KeyGrab{kKeyR, kCtrlShift, false}});
    ASSERT_TRUE(testsupport::waitUntil([&] { return source.droppedRepeats() >= 2; }, 20s));
    chordDown({QStringLiteral("Control_L"), QStringLiteral("Alt_L"), QStringLiteral("v")}, false);
    ASSERT_TRUE(testsupport::waitUntil([&] { return taken().size() >= 6; }, 20s)) << "the held key's release was lost";
    EXPECT_EQ(taken()[3].type, EventType::keyUp);

    // Released: the session now holds only the new combination.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            const auto bound = source.boundTriggers();
            return bound.size() == 1 && bound.contains(QStringLiteral("CTRL+SHIFT+r"));
        },
        20s));
    chordDown({QStringLiteral("Control_L"), QStringLiteral("Alt_L"), QStringLiteral("v")}, true);
    chordDown({QStringLiteral("Control_L"), QStringLiteral("Alt_L"), QStringLiteral("v")}, false);
    chordDown({QStringLiteral("Control_L"), QStringLiteral("Shift_L"), QStringLiteral("r")}, true);
    chordDown({QStringLiteral("Control_L"), QStringLiteral("Shift_L"), QStringLiteral("r")}, false);
    ASSERT_TRUE(testsupport::waitUntil([&] { return taken().size() >= 12; }, 20s));
    const std::vector<KeyEvent> all = taken();
    const std::vector<KeyEvent> after(all.begin() + 6, all.end());
    expectSequence(after, {{EventType::flagsChanged, KeyCodes::leftControl},
                           {EventType::flagsChanged, KeyCodes::leftShift},
                           {EventType::keyDown, kKeyR},
                           {EventType::keyUp, kKeyR},
                           {EventType::flagsChanged, KeyCodes::leftShift},
                           {EventType::flagsChanged, KeyCodes::leftControl}});
}

// Disabled (the settings record a combination), the source gives the desktop back its keys: the
// combination reaches the window in front and nothing is delivered; enabled again, it is bound.
TEST_F(PlasmaShortcuts, ADisabledSourceLeavesTheKeysToTheWindowInFront) {
    QString failure;
    ASSERT_TRUE(start({KeyGrab{kKeyV, kCtrlAlt, false}}, &failure)) << failure.toStdString();
    testsupport::GtkWindow window(QStringLiteral("Keys"), QString());
    ASSERT_TRUE(window.says(QStringLiteral("FOCUS"))) << window.errors().toStdString();
    const QStringList combination{QStringLiteral("Control_L"), QStringLiteral("Alt_L"), QStringLiteral("v")};
    chordDown(combination, true);
    chordDown(combination, false);
    ASSERT_TRUE(testsupport::waitUntil([&] { return taken().size() >= 6; }, 20s));
    EXPECT_TRUE(window.lines().filter(QStringLiteral("KEY v")).isEmpty()) << "the desktop let a bound key through";

    source.setEnabled(false);
    ASSERT_TRUE(testsupport::waitUntil([&] { return source.boundTriggers().empty(); }, 20s));
    chordDown(combination, true);
    chordDown(combination, false);
    EXPECT_TRUE(testsupport::waitUntil([&] { return !window.lines().filter(QStringLiteral("KEY v")).isEmpty(); }, 20s))
        << window.lines().join('\n').toStdString();
    EXPECT_EQ(taken().size(), 6u);

    source.setEnabled(true);
    ASSERT_TRUE(testsupport::waitUntil([&] { return source.boundTriggers().size() == 1; }, 20s));
    chordDown(combination, true);
    chordDown(combination, false);
    EXPECT_TRUE(testsupport::waitUntil([&] { return taken().size() >= 12; }, 20s)) << taken().size();
    EXPECT_EQ(window.lines().filter(QStringLiteral("KEY v")).size(), 1);
}

// The session's portal replaced by the real frontend with back ends of the test's choosing: none at
// all, or one whose user refuses the shortcuts' dialog.
class ReplacedPortal {
public:
    explicit ReplacedPortal(bool refusingBackEnd) {
        EXPECT_TRUE(m_folder.isValid());
        if (refusingBackEnd) {
            const QString name = QStringLiteral("org.freedesktop.impl.portal.desktop.vantirorefusing");
            m_backEnd.setProcessChannelMode(QProcess::MergedChannels);
            m_backEnd.start(QStringLiteral("/usr/bin/python3"),
                            {testsupport::sourcePath("tests/plasma/refusing-shortcuts-backend.py"), name});
            EXPECT_TRUE(testsupport::waitUntil(
                [&] {
                    m_backEnd.waitForReadyRead(20);
                    m_backEndText += QString::fromUtf8(m_backEnd.readAll());
                    return m_backEndText.contains(QStringLiteral("READY"));
                },
                20s))
                << m_backEndText.toStdString();
            QFile portal(m_folder.filePath(QStringLiteral("vantirorefusing.portal")));
            EXPECT_TRUE(portal.open(QIODevice::WriteOnly));
            portal.write("[portal]\nDBusName=" + name.toUtf8() +
                         "\nInterfaces=org.freedesktop.impl.portal.GlobalShortcuts;\nUseIn=KDE\n");
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DESKTOP_PORTAL_DIR"), m_folder.path());
        m_frontend.setProcessEnvironment(env);
        m_frontend.setProcessChannelMode(QProcess::MergedChannels);
        m_frontend.start(QStringLiteral("/usr/libexec/xdg-desktop-portal"), {QStringLiteral("--replace")});
        EXPECT_TRUE(m_frontend.waitForStarted());
        // Ours once the bus names it the owner.
        live = testsupport::waitUntil(
            [&] {
                QProcess owner;
                owner.start(QStringLiteral("gdbus"),
                            {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("-d"),
                             QStringLiteral("org.freedesktop.DBus"), QStringLiteral("-o"),
                             QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("-m"),
                             QStringLiteral("org.freedesktop.DBus.GetConnectionUnixProcessID"),
                             QStringLiteral("org.freedesktop.portal.Desktop")});
                owner.waitForFinished();
                return QString::fromUtf8(owner.readAll()).contains(QString::number(m_frontend.processId()));
            },
            20s);
    }
    ~ReplacedPortal() {
        for (QProcess* process : {&m_frontend, &m_backEnd}) {
            process->kill();
            process->waitForFinished();
        }
    }
    bool live = false;

private:
    QTemporaryDir m_folder;
    QProcess m_backEnd;
    QString m_backEndText;
    QProcess m_frontend;
};

// No GlobalShortcuts back end, or a user who refuses the dialog: the source does not come up and
// says why.
TEST_F(PlasmaShortcuts, APortalWithoutGlobalShortcutsIsNamedAsTheReason) {
    ReplacedPortal portal(false);
    ASSERT_TRUE(portal.live);
    QString failure;
    EXPECT_FALSE(start({KeyGrab{kKeyV, kCtrlAlt, false}}, &failure));
    EXPECT_TRUE(failure.startsWith(QStringLiteral("the desktop portal offers no global shortcuts")))
        << failure.toStdString();
}

TEST_F(PlasmaShortcuts, ARefusedDialogIsNamedAsTheReason) {
    ReplacedPortal portal(true);
    ASSERT_TRUE(portal.live);
    QString failure;
    EXPECT_FALSE(start({KeyGrab{kKeyV, kCtrlAlt, false}}, &failure));
    EXPECT_EQ(failure, QStringLiteral("the desktop refused Vantiro's shortcuts"));
}

} // namespace
