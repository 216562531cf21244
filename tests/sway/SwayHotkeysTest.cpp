// The hotkeys' key source under a real headless sway: grabbed combinations become sway bindings,
// and the binding events they raise become the key events the engine matches.
#include "SwayKeySource.h"

#include "linux/SwayIpc.h"
#include "linux/WaylandVirtualKeyboard.h"

#include "RunTask.h"

#include <Tapwire/KeyEvent.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using namespace Tapwire;

namespace {

constexpr std::int64_t kKeyT = 17; // virtual key code of T
constexpr CGEventFlags kCtrlShift = EventFlags::control | EventFlags::shift;

TEST(SwayBindings, EachGrabBecomesAPressAndAReleaseBindingOrNoneWhereSwayCannotBindIt) {
    // The 3 passed as the grab's number comes back at the end of each command. bindcode takes XKB
    // keycodes, which are the kernel's plus 8: T is 20, so 28, and right Alt is 100, so 108.
    const struct {
        KeyGrab grab;
        QStringList commands;
    } cases[] = {
        {KeyGrab{kKeyT, kCtrlShift, false},
         {"bindcode --no-repeat Ctrl+Shift+28 nop tag down 3", "bindcode --release Ctrl+Shift+28 nop tag up 3"}},
        // fn alone: the stand-in key, by its name.
        {KeyGrab{-1, EventFlags::secondaryFn, true},
         {"bindsym --no-repeat Menu nop tag down 3", "bindsym --release Menu nop tag up 3"}},
        // A modifier key alone: with and without its own modifier counted as held.
        {KeyGrab{KeyCodes::rightOption, EventFlags::alternate, true},
         {"bindcode --no-repeat 108 nop tag down 3", "bindcode --release 108 nop tag up 3",
          "bindcode --no-repeat Mod1+108 nop tag down 3", "bindcode --release Mod1+108 nop tag up 3"}},
        {KeyGrab{kKeyT, EventFlags::command | EventFlags::alternate, false},
         {"bindcode --no-repeat Mod1+Mod4+28 nop tag down 3", "bindcode --release Mod1+Mod4+28 nop tag up 3"}},
        // fn with another key: the stand-in is no modifier to sway.
        {KeyGrab{kKeyT, EventFlags::secondaryFn, false}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SwayKeySource::bindCommands(c.grab, 3, QStringLiteral("tag"), QStringLiteral("Menu"), true),
                  c.commands);
        // The unbind command is the bind command cut before its nop part, with "un" in front:
        // "bindcode --release Ctrl+Shift+28 nop tag up 3" gives "unbindcode --release
        // Ctrl+Shift+28". The flags stay in. A grab with no bind commands must have no unbind
        // commands either.
        QStringList unbind;
        for (const QString& command : c.commands)
            unbind << QStringLiteral("un") + command.section(QStringLiteral(" nop "), 0, 0);
        EXPECT_EQ(SwayKeySource::bindCommands(c.grab, 3, QStringLiteral("tag"), QStringLiteral("Menu"), false), unbind);
    }
}

// The binding events sway reports, read from a subscription of the test's own.
class BindingEvents {
public:
    explicit BindingEvents(WaylandVirtualKeyboard& keyboard) : m_keyboard(keyboard) {
        // Bound before the subscription starts, since the loop below recognises a working
        // subscription by this binding's event.
        bindSentinel();
        m_process.start(QStringLiteral("swaymsg"), {QStringLiteral("-t"), QStringLiteral("subscribe"),
                                                    QStringLiteral("-m"), QStringLiteral("[\"binding\"]")});
        m_process.waitForStarted();
        // Subscribed once F12's own binding is reported.
        const int f12 = keyboard.keyCode(QStringLiteral("F12"));
        // A started process is not yet a subscribed one, and an F12 pressed too early is reported
        // to nobody. So F12 is pressed again every 200 ms or so until one shows up; after 10 s
        // live stays false.
        live = testsupport::waitUntil(
            [&] {
                keyboard.send({{f12, true}, {f12, false}});
                return testsupport::waitUntil([&] { return readSome().contains(QStringLiteral("nop sentinel")); },
                                              200ms);
            },
            10s);
    }
    ~BindingEvents() {
        // A monitoring swaymsg runs until it is stopped. The F12 binding belongs to sway, not to
        // that process, so it is removed by a request of its own.
        m_process.kill();
        m_process.waitForFinished();
        SwayIpc::request(SwayIpc::runCommand, QStringLiteral("unbindsym F12").toUtf8());
    }
    // Whether a press of the fn stand-in runs a binding with `tag`: the press, then F12, whose own
    // binding's event comes after whatever the press ran.
    bool pressRuns(const QString& tag) {
        WaylandVirtualKeyboard& keyboard = m_keyboard;
        const int menu = keyboard.keyCode(QStringLiteral("Menu"));
        const int f12 = keyboard.keyCode(QStringLiteral("F12"));
        // The search starts at the end of what was read so far, so events already read for an
        // earlier call do not count for this one.
        const qsizetype from = m_text.size();
        keyboard.send({{menu, true}, {menu, false}, {f12, true}, {f12, false}});
        const bool came =
            testsupport::waitUntil([&] { return readSome().indexOf(QStringLiteral("nop sentinel"), from) >= 0; }, 10s);
        // On a timeout the sentinel's index is -1, so the return below is false whatever else was
        // found.
        EXPECT_TRUE(came) << "sway reported no binding event for F12";
        const qsizetype sentinel = m_text.indexOf(QStringLiteral("nop sentinel"), from);
        // The text stops before the grab's number, so the press binding of any grab with this tag
        // matches; release bindings say "up" and do not.
        const qsizetype ours = m_text.indexOf(QStringLiteral("nop %1 down").arg(tag), from);
        return ours >= 0 && ours < sentinel;
    }

    void bindSentinel() { SwayIpc::request(SwayIpc::runCommand, sentinelBinding().toUtf8()); }
    // Set once by the constructor; callers assert it before they rely on pressRuns.
    bool live = false;

private:
    static QString sentinelBinding() { return QStringLiteral("bindsym F12 nop sentinel"); }
    const QString& readSome() {
        // Waits at most 20 ms and then takes whatever has arrived, possibly nothing. Text
        // accumulates in m_text, so an event split over two reads is still found whole.
        m_process.waitForReadyRead(20);
        m_text += QString::fromUtf8(m_process.readAll());
        return m_text;
    }
    WaylandVirtualKeyboard& m_keyboard;
    QProcess m_process;
    QString m_text;
};

// A release that sway never reports (here: the key stays down) counts as given after this.
constexpr std::chrono::milliseconds lostRelease{1500};

// The source is opened on the test's thread and run on its own; events is shared between the two
// and is touched only under mutex.
class SwayKeys : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(qEnvironmentVariable("SWAYSOCK").isEmpty())
            << "no sway session: run the suite through scripts/test-env (its sway resource)";
        ASSERT_TRUE(SwayKeySource::available());
        keyboard = WaylandVirtualKeyboard::connect();
        ASSERT_TRUE(keyboard);
        QString failure;
        ASSERT_TRUE(source.open(&failure)) << failure.toStdString();
        thread = std::thread([this] {
            QString why;
            source.run(
                [this](const KeyEvent& event) {
                    std::lock_guard lock(mutex);
                    events.push_back(event);
                    return true;
                },
                [this] { live = true; }, &why);
        });
        // No test body starts before the source has reported itself live, so grabs are set on a
        // running source.
        ASSERT_TRUE(testsupport::waitUntil([this] { return live.load(); }, 10s));
    }
    void TearDown() override {
        // close makes run return, without which the join would hang. The thread is not joinable if
        // SetUp failed before starting it, or if the test joined it itself.
        source.close();
        if (thread.joinable())
            thread.join();
    }
    // Returns a copy, so a test can walk through it while the source's thread keeps appending.
    std::vector<KeyEvent> taken() {
        std::lock_guard lock(mutex);
        return events;
    }
    SwayKeySource source{SwayKeySource::Options{QStringLiteral("Menu"), {}, lostRelease}};
    std::unique_ptr<WaylandVirtualKeyboard> keyboard;
    std::thread thread;
    std::atomic<bool> live{false};
    std::mutex mutex;
    std::vector<KeyEvent> events;
};

TEST_F(SwayKeys, AHeldCombinationIsOnePressAndOneReleaseAndTheFnStandInItsFlag) {
    source.setGrabs({KeyGrab{kKeyT, kCtrlShift, false}, KeyGrab{-1, EventFlags::secondaryFn, true}});
    const int ctrl = keyboard->keyCode(QStringLiteral("Control_L"));
    const int shift = keyboard->keyCode(QStringLiteral("Shift_L"));
    const int t = keyboard->keyCode(QStringLiteral("t"));
    const int menu = keyboard->keyCode(QStringLiteral("Menu"));
    // The grabs reach sway on the source's thread: a press before then would be no binding's.
    const QString tag = QStringLiteral("vantiro-%1").arg(QCoreApplication::applicationPid());
    {
        // Scoped so that the F12 binding and the subscription are gone before the measured
        // presses.
        BindingEvents bindings(*keyboard);
        ASSERT_TRUE(bindings.live);
        ASSERT_TRUE(testsupport::waitUntil([&] { return bindings.pressRuns(tag); }, 10s));
    }
    {
        std::lock_guard lock(mutex);
        events.clear();
    }
    // Held, with the key's repeats that a held key makes: one press, one release.
    ASSERT_TRUE(keyboard->send({{ctrl, true}, {shift, true}, {t, true}}));
    // A second press without a release stands for the repeat; it must add no second keyDown.
    ASSERT_TRUE(keyboard->send({{t, true}}));
    ASSERT_TRUE(keyboard->send({{t, false}, {shift, false}, {ctrl, false}}));
    const auto combinationEvents = [&] {
        std::vector<KeyEvent> picked; // the warm-up's fn presses may still be coming
        for (const KeyEvent& event : taken())
            if (event.keyCode != KeyCodes::function)
                picked.push_back(event);
        return picked;
    };
    ASSERT_TRUE(testsupport::waitUntil([&] { return combinationEvents().size() >= 6; }, 10s));
    const std::vector<KeyEvent> combination = combinationEvents();
    // Only the T combination is bound, so sway reports nothing for Ctrl or Shift alone. The source
    // itself supplies the modifier changes around the key: pressed in order before it, released in
    // reverse after it.
    const std::vector<std::pair<EventType, std::int64_t>> wanted{{EventType::flagsChanged, KeyCodes::leftControl},
                                                                 {EventType::flagsChanged, KeyCodes::leftShift},
                                                                 {EventType::keyDown, kKeyT},
                                                                 {EventType::keyUp, kKeyT},
                                                                 {EventType::flagsChanged, KeyCodes::leftShift},
                                                                 {EventType::flagsChanged, KeyCodes::leftControl}};
    ASSERT_EQ(combination.size(), wanted.size());
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        EXPECT_EQ(combination[i].type, wanted[i].first) << i;
        EXPECT_EQ(combination[i].keyCode, wanted[i].second) << i;
    }
    // Index 2 is the keyDown, with both modifiers held; index 5 is the last release, which leaves
    // no flag set.
    EXPECT_EQ(combination[2].flags, kCtrlShift);
    EXPECT_EQ(combination[5].flags, 0u);

    {
        std::lock_guard lock(mutex);
        events.clear();
    }
    ASSERT_TRUE(keyboard->send({{menu, true}}));
    ASSERT_TRUE(testsupport::waitUntil([&] { return taken().size() >= 1; }, 10s));
    ASSERT_TRUE(keyboard->send({{menu, false}}));
    ASSERT_TRUE(testsupport::waitUntil([&] { return taken().size() >= 2; }, 10s));
    const std::vector<KeyEvent> fn = taken();
    ASSERT_EQ(fn.size(), 2u);
    EXPECT_EQ(fn[0].keyCode, KeyCodes::function);
    EXPECT_EQ(fn[0].flags, EventFlags::secondaryFn);
    EXPECT_EQ(fn[1].flags, 0u);
}

TEST_F(SwayKeys, ADisabledSourceLeavesNoBindingBehindAndTakesItsGrabsBackWhenEnabled) {
    const QString tag = QStringLiteral("vantiro-%1").arg(QCoreApplication::applicationPid());
    BindingEvents bindings(*keyboard);
    ASSERT_TRUE(bindings.live);
    source.setGrabs({KeyGrab{-1, EventFlags::secondaryFn, true}});
    ASSERT_TRUE(testsupport::waitUntil([&] { return bindings.pressRuns(tag); }, 10s));
    source.setEnabled(false);
    // Polled, because a press right after setEnabled may still run the old binding.
    EXPECT_TRUE(testsupport::waitUntil([&] { return !bindings.pressRuns(tag); }, 10s))
        << "the binding stayed while the source was disabled";
    source.setEnabled(true);
    EXPECT_TRUE(testsupport::waitUntil([&] { return bindings.pressRuns(tag); }, 10s));
    // sway's reload drops runtime bindings (the test's own too); the source makes its own again.
    ASSERT_TRUE(SwayIpc::request(SwayIpc::runCommand, QByteArrayLiteral("reload")).has_value());
    // Without F12 bound again, pressRuns would wait out its limit and fail.
    bindings.bindSentinel();
    EXPECT_TRUE(testsupport::waitUntil([&] { return bindings.pressRuns(tag); }, 10s))
        << "the binding did not come back after sway's reload";
    source.close();
    // Once run has returned there is nothing left to wait for, so the check below is made once,
    // without polling.
    thread.join();
    EXPECT_FALSE(bindings.pressRuns(tag)) << "the binding outlived the source";
}

TEST_F(SwayKeys, APressWhoseReleaseNeverComesIsLetGoAfterTheLimitOnce) {
    source.setGrabs({KeyGrab{-1, EventFlags::secondaryFn, true}});
    const QString tag = QStringLiteral("vantiro-%1").arg(QCoreApplication::applicationPid());
    {
        BindingEvents bindings(*keyboard);
        ASSERT_TRUE(bindings.live);
        ASSERT_TRUE(testsupport::waitUntil([&] { return bindings.pressRuns(tag); }, 10s));
    }
    // Both events of the warm-up press must be in before the clear; a late release would otherwise
    // be counted with the held press below.
    ASSERT_TRUE(testsupport::waitUntil([&] { return taken().size() >= 2; }, 10s));
    {
        std::lock_guard lock(mutex);
        events.clear();
    }
    const int menu = keyboard->keyCode(QStringLiteral("Menu"));
    // Only the press is sent, so the second event awaited below can come only from the source's
    // own limit of 1500 ms.
    ASSERT_TRUE(keyboard->send({{menu, true}}));
    QElapsedTimer held;
    held.start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return taken().size() >= 1; }, 10s));
    EXPECT_EQ(taken().front().flags, EventFlags::secondaryFn);
    ASSERT_TRUE(testsupport::waitUntil([&] { return taken().size() >= 2; }, 30s)) << "the press was never let go";
    EXPECT_GE(held.elapsed(), lostRelease.count()); // a lower bound only
    EXPECT_EQ(taken()[1].keyCode, KeyCodes::function);
    EXPECT_EQ(taken()[1].flags, 0u);
    // The real release later is no second one.
    ASSERT_TRUE(keyboard->send({{menu, false}}));
    // Its constructor presses F12 after the real release on the same keyboard, so once it is live
    // sway has already handled that release. The count must still be 2.
    BindingEvents after(*keyboard);
    ASSERT_TRUE(after.live);
    EXPECT_EQ(taken().size(), 2u);
}

} // namespace
