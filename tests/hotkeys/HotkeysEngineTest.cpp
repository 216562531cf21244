/*
 * Drives a Hotkeys engine with scripted key and flag events. The scripted calls return true when
 * the event goes on to other applications and false when the engine swallows it, while the bound
 * handlers append names to a list. Handlers run later on the main thread, so a test sends its
 * events first and then calls take(), which drains the queue before the comparison. Grabs, open
 * counts and the enabled flag are read back from the keyboard's State. Later tests put a second
 * engine on a slow keyboard, break or stop the source, and finally open the X11 source with no
 * server to reach.
 */
#include "Hotkeys.h"
#include "ScriptedKeySource.h"
#include "TapwireLogCapture.h"
#include "X11KeySource.h"

#include "RunTask.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>

using namespace Tapwire;
using namespace std::chrono_literals;

namespace {

constexpr CGEventFlags ctrlShift = EventFlags::control | EventFlags::shift;
// Tests bind by text but press by code, so these codes have to equal what the parser yields for T,
// 4 and space.
constexpr std::int64_t keyT = 17;
constexpr std::int64_t key4 = 21;
constexpr std::int64_t keySpace = 49;

class Engine : public ::testing::Test {
protected:
    // The engine starts with no triggers and the tests bind afterwards, so registration on a
    // running engine is what they exercise. A fatal failure here makes GoogleTest skip the test
    // body.
    void SetUp() override { ASSERT_TRUE(engine.start()); }

    // Registers a trigger whose handlers append "<name> down" / "<name> up" to the log.
    QString bind(const QString& combo, const QString& name, bool passThrough = false,
                 std::optional<QString> id = std::nullopt) {
        // The handlers copy the name because they run after this call has returned. The result is
        // the given id, or a generated one when id is empty.
        return engine.registerHotkey(
            combo, id, [this, name] { record(name + QStringLiteral(" down")); },
            [this, name] { record(name + QStringLiteral(" up")); }, passThrough);
    }
    void record(const QString& what) {
        calls << what;
        // Nothing resets this flag within a test, so a single handler on a wrong thread is enough
        // to leave it set.
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            offMainThread = true;
    }
    // Draining comes first, as queued handlers would otherwise be missed. Clearing the list means
    // that the next call returns only what happened since this one.
    QStringList take() {
        ScriptedKeyboard::drain();
        QStringList out = calls;
        calls.clear();
        return out;
    }

    // Declared before the engine, which is built from its factory; members are destroyed in
    // reverse order, so the keyboard also outlives the engine.
    ScriptedKeyboard keyboard;
    Hotkeys engine{keyboard.factory()};
    QStringList calls;
    bool offMainThread = false;
};

TEST_F(Engine, WithoutTriggersEverythingPassesAndFlagsAreStillFollowed) {
    EXPECT_TRUE(keyboard.keyDown(keyT, ctrlShift));
    // Caps Lock is sent along with fn but must be dropped before the flags are stored, which is
    // why previousFlags() is compared with secondaryFn alone.
    EXPECT_TRUE(keyboard.flagsChanged(KeyCodes::function, EventFlags::secondaryFn | EventFlags::alphaShift));
    EXPECT_EQ(engine.previousFlags(), EventFlags::secondaryFn);
    EXPECT_TRUE(engine.fnKeyState());
    EXPECT_TRUE(keyboard.flagsChanged(KeyCodes::function, 0));
    EXPECT_FALSE(engine.fnKeyState());
}

TEST_F(Engine, HeldHotkeyFiresOnceAndRepeatsPass) {
    bind(QStringLiteral("⌃ ⇧ T"), QStringLiteral("t"));
    EXPECT_FALSE(keyboard.keyDown(keyT, ctrlShift));
    // Read directly, not through take(), because draining would run the handler and hide that it
    // had been deferred.
    EXPECT_TRUE(calls.isEmpty()) << "handlers run later, on the main thread";
    // The last argument marks an autorepeat. Only the first press is swallowed and recorded; the
    // release is swallowed again because it belongs to that press.
    EXPECT_TRUE(keyboard.keyDown(keyT, ctrlShift, 1));
    EXPECT_TRUE(keyboard.keyDown(keyT, ctrlShift, 1));
    EXPECT_FALSE(keyboard.keyUp(keyT, ctrlShift));
    EXPECT_EQ(take(), QStringList({"t down", "t up"}));
    EXPECT_FALSE(offMainThread);
}

TEST_F(Engine, PassThroughFiresAndLetsTheEventGo) {
    bind(QStringLiteral("⌘ ⌃ ⇧ 4"), QStringLiteral("shot"), true);
    EXPECT_TRUE(keyboard.keyDown(key4, EventFlags::command | ctrlShift));
    EXPECT_TRUE(keyboard.keyUp(key4, EventFlags::command | ctrlShift));
    EXPECT_EQ(take(), QStringList({"shot down", "shot up"}));
}

// A trigger needs its exact set of modifiers: one more or one fewer and the event passes
// untouched. fn counts as a modifier here, so ⌃ ⇧ T with fn held does not fire.
TEST_F(Engine, ModifiersMustMatchExactlyButCapsLockNeverCounts) {
    bind(QStringLiteral("⌃ ⇧ T"), QStringLiteral("t"));
    bind(QStringLiteral("fn space"), QStringLiteral("fnspace"));
    struct Press {
        std::int64_t keyCode;
        CGEventFlags flags;
        bool fires;
    };
    // In the fourth row Caps Lock and the low bit 0x2 are set besides ⌃ ⇧; both are masked out, so
    // what remains equals the trigger and it fires.
    for (const Press& p :
         {Press{keyT, ctrlShift | EventFlags::alternate, false}, Press{keyT, EventFlags::control, false},
          Press{keyT, ctrlShift | EventFlags::secondaryFn, false},
          Press{keyT, ctrlShift | EventFlags::alphaShift | 0x2, true}, Press{keySpace, 0, false},
          Press{keySpace, EventFlags::secondaryFn, true}}) {
        EXPECT_EQ(keyboard.keyDown(p.keyCode, p.flags), !p.fires) << p.keyCode << " " << std::hex << p.flags;
        // A release is swallowed only if its press was. For a press that did not match, the
        // application has seen the key go down and must also see it come up.
        EXPECT_EQ(keyboard.keyUp(p.keyCode, p.flags), !p.fires);
        // A firing row leaves two entries, down and up; the others leave none.
        EXPECT_EQ(take().size(), p.fires ? 2 : 0) << p.keyCode << " " << std::hex << p.flags;
    }
}

TEST_F(Engine, ReleasingTheModifierFirstStillReleasesTheKey) {
    bind(QStringLiteral("⌃ ⇧ T"), QStringLiteral("t"));
    EXPECT_FALSE(keyboard.keyDown(keyT, ctrlShift));
    EXPECT_TRUE(keyboard.flagsChanged(KeyCodes::leftShift, EventFlags::control));
    // The flags no longer match ⌃ ⇧, so the release has to be recognised by the key being held.
    // Matching flags again would leave the trigger stuck down and pass on a release without its
    // press.
    EXPECT_FALSE(keyboard.keyUp(keyT, EventFlags::control));
    EXPECT_EQ(take(), QStringList({"t down", "t up"}));
    // The next press is a press again.
    EXPECT_FALSE(keyboard.keyDown(keyT, ctrlShift));
    EXPECT_EQ(take(), QStringList({"t down"}));
}

// Both texts mean the same trigger, as word order does not matter. The first is pass-through and
// the second is not, so the true results show that the second had no say in swallowing.
TEST_F(Engine, OfTwoEqualTriggersTheFirstFiresAndDecides) {
    bind(QStringLiteral("⌃ ⇧ T"), QStringLiteral("first"), true);
    bind(QStringLiteral("T ⇧ ⌃"), QStringLiteral("second"), false);
    EXPECT_TRUE(keyboard.keyDown(keyT, ctrlShift));
    EXPECT_TRUE(keyboard.keyUp(keyT, ctrlShift));
    EXPECT_EQ(take(), QStringList({"first down", "first up"}));
}

// Both Shift keys share one shift flag. The trigger therefore reacts only to events with its own
// key code and takes the flag as the sign of press or release.
TEST_F(Engine, SideSpecificModifierFollowsItsOwnFlag) {
    bind(QStringLiteral("rightshift"), QStringLiteral("rs"));
    EXPECT_TRUE(keyboard.flagsChanged(KeyCodes::leftShift, EventFlags::shift));
    EXPECT_FALSE(keyboard.flagsChanged(KeyCodes::rightShift, EventFlags::shift));
    EXPECT_EQ(take(), QStringList({"rs down"}));
    // Released while left Shift is still down: the shift flag stays, so this is no release yet.
    EXPECT_TRUE(keyboard.flagsChanged(KeyCodes::rightShift, EventFlags::shift));
    // The flag drops to 0 here, but the event carries the left key's code, so the right Shift
    // trigger stays down until its own event arrives.
    EXPECT_TRUE(keyboard.flagsChanged(KeyCodes::leftShift, 0));
    EXPECT_TRUE(take().isEmpty());
    EXPECT_FALSE(keyboard.flagsChanged(KeyCodes::rightShift, 0));
    EXPECT_EQ(take(), QStringList({"rs up"}));
}

// Unlike ordinary keys, fn triggers do not stop at the first match, and ⌘ fn fires although ⌘ is
// not in the flags.
TEST_F(Engine, FnFiresOnItsFlagAloneAndEveryFnTriggerFires) {
    bind(QStringLiteral("fn"), QStringLiteral("a"), true);
    bind(QStringLiteral("⌘ fn"), QStringLiteral("b"), false);
    // Trigger a would let the event go and b would not; one trigger that swallows is enough.
    EXPECT_FALSE(keyboard.flagsChanged(KeyCodes::function, EventFlags::secondaryFn));
    // fn stays set in both control events, so there is no change of its flag to act on: they pass
    // and fire nothing.
    EXPECT_TRUE(keyboard.flagsChanged(KeyCodes::leftControl, EventFlags::secondaryFn | EventFlags::control));
    EXPECT_TRUE(keyboard.flagsChanged(KeyCodes::leftControl, EventFlags::secondaryFn));
    EXPECT_FALSE(keyboard.flagsChanged(KeyCodes::function, 0));
    EXPECT_EQ(take(), QStringList({"a down", "b down", "a up", "b up"}));
}

TEST_F(Engine, PausedEngineLetsEverythingThroughAndKeepsItsState) {
    bind(QStringLiteral("⌃ ⇧ T"), QStringLiteral("t"));
    engine.pause();
    // Pausing also switches the source off, not just the matching in the engine.
    EXPECT_FALSE(keyboard.read(&ScriptedKeyboard::State::enabled));
    keyboard.write(&ScriptedKeyboard::State::enabled, true); // even if the source delivered, nothing fires
    EXPECT_TRUE(keyboard.keyDown(keyT, ctrlShift));
    EXPECT_TRUE(keyboard.keyUp(keyT, ctrlShift));
    EXPECT_TRUE(take().isEmpty());
    engine.resume();
    EXPECT_TRUE(keyboard.read(&ScriptedKeyboard::State::enabled));
    EXPECT_FALSE(keyboard.keyDown(keyT, ctrlShift));
    EXPECT_EQ(take(), QStringList({"t down"}));
    // Paused while T is still held. The release after start() is swallowed and gives "t up", so
    // the held state has survived the pause.
    engine.pause();
    EXPECT_TRUE(engine.start()) << "start resumes";
    EXPECT_FALSE(engine.isPaused());
    EXPECT_FALSE(keyboard.keyUp(keyT, ctrlShift));
    EXPECT_EQ(take(), QStringList({"t up"}));
}

TEST_F(Engine, RegisteringAndRebinding) {
    TapwireLogCapture log;
    const QString a = bind(QStringLiteral("⌃ ⇧ T"), QStringLiteral("a"));
    const QString b = bind(QStringLiteral("⌃ ⇧ T"), QStringLiteral("b"), false, QStringLiteral("fixed"));
    // A generated id has the length of a UUID without braces: 32 hex digits and 4 hyphens.
    EXPECT_EQ(a.size(), 36);
    EXPECT_EQ(b, QStringLiteral("fixed"));
    EXPECT_EQ(engine.triggerIds(), QStringList({a, "fixed"}));

    // Registering under an existing id replaces the entry and moves it to the end.
    bind(QStringLiteral("⌃ ⇧ R"), QStringLiteral("a2"), false, a);
    EXPECT_EQ(engine.triggerIds(), QStringList({"fixed", a}));
    // The entry that held this combination first now listens to ⌃ ⇧ R, so the press falls to b.
    EXPECT_FALSE(keyboard.keyDown(keyT, ctrlShift));
    EXPECT_FALSE(keyboard.keyUp(keyT, ctrlShift));
    EXPECT_EQ(take(), QStringList({"b down", "b up"}));

    // An invalid string is reported and changes nothing, also under an existing id.
    EXPECT_EQ(bind(QStringLiteral("⌃ enter"), QStringLiteral("bad"), false, QStringLiteral("fixed")), "fixed");
    EXPECT_EQ(log.lines(), QStringList({"Invalid trigger string: ⌃ enter"}));
    EXPECT_EQ(engine.triggerIds(), QStringList({"fixed", a}));

    // Rebinding keeps the place, the handlers and the pass-through flag.
    EXPECT_TRUE(engine.rebind(QStringLiteral("fixed"), QStringLiteral("fn space")));
    EXPECT_EQ(engine.triggerIds(), QStringList({"fixed", a}));
    // The old combination is free again at once and its press passes.
    EXPECT_TRUE(keyboard.keyDown(keyT, ctrlShift));
    EXPECT_FALSE(keyboard.keyDown(keySpace, EventFlags::secondaryFn));
    EXPECT_EQ(take(), QStringList({"b down"}));
    // Both ways to fail give false: a text that does not parse and an id that is not registered.
    EXPECT_FALSE(engine.rebind(QStringLiteral("fixed"), QStringLiteral("home")));
    EXPECT_FALSE(engine.rebind(QStringLiteral("unknown"), QStringLiteral("⌃ T")));
    EXPECT_EQ(log.lines().size(), 1) << "rebinding fails silently";
}

// Grabs tell the source which keys to take from other applications. The pass-through trigger is
// absent because it swallows nothing. The list runs by ascending key code, -1, 17, 54, and not in
// the order of registration.
TEST_F(Engine, GrabsFollowWhatAPressWouldSwallow) {
    bind(QStringLiteral("⌃ ⇧ T"), QStringLiteral("t"));
    bind(QStringLiteral("⌘ ⌃ ⇧ 4"), QStringLiteral("shot"), true);
    bind(QStringLiteral("rightcmd"), QStringLiteral("cmd"));
    bind(QStringLiteral("fn"), QStringLiteral("fn"));
    const std::vector<KeyGrab> all{
        {-1, EventFlags::secondaryFn, true}, {keyT, ctrlShift, false}, {KeyCodes::rightCommand, 0, true}};
    EXPECT_EQ(keyboard.read(&ScriptedKeyboard::State::grabs), all);
    // While the key is held its repeats belong to the front application.
    keyboard.keyDown(keyT, ctrlShift);
    EXPECT_EQ(keyboard.read(&ScriptedKeyboard::State::grabs),
              std::vector<KeyGrab>({{-1, EventFlags::secondaryFn, true}, {KeyCodes::rightCommand, 0, true}}));
    keyboard.keyUp(keyT, ctrlShift);
    EXPECT_EQ(keyboard.read(&ScriptedKeyboard::State::grabs), all);
    // Runs the queued handlers while the fixture they write to still exists.
    take();
}

TEST_F(Engine, StartWaitsAtMostOneSecondAndRetriesAfterAFailure) {
    engine.stop();
    EXPECT_FALSE(engine.isInitialized());

    ScriptedKeyboard slowKeyboard;
    // The open blocks until this is cleared, and the first open to finish then fails.
    slowKeyboard.write(&ScriptedKeyboard::State::holdOpens, true);
    slowKeyboard.write(&ScriptedKeyboard::State::failOpens, 1);
    TapwireLogCapture log;
    Hotkeys slow(slowKeyboard.factory());
    auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(slow.start());
    auto waited = std::chrono::steady_clock::now() - began;
    // The bound lies a little under the full second to leave room for timer tolerance.
    EXPECT_GE(waited, 900ms);
    // It gave up while the open was still held, then lets the open end on its own.
    EXPECT_EQ(slowKeyboard.read(&ScriptedKeyboard::State::opens), 0);
    slowKeyboard.write(&ScriptedKeyboard::State::holdOpens, false);
    // The failed open is reported once it ends; a later start tries again.
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return log.contains(QStringLiteral("Failed to create event tap.")); }, 5s));
    EXPECT_EQ(log.lines().first(),
              QStringLiteral("Failed to create event tap. Make sure accessibility permissions are granted."));
    // Without the delay the second open can finish inside the second that start() waits.
    slowKeyboard.write(&ScriptedKeyboard::State::openDelay, std::chrono::milliseconds(0));
    EXPECT_TRUE(slow.start());
    EXPECT_TRUE(slow.isInitialized());
    // One failed open and one that worked.
    EXPECT_EQ(slowKeyboard.read(&ScriptedKeyboard::State::opens), 2);
}

TEST_F(Engine, APauseAndResumeWhileTheTapComesUpLeaveItWorking) {
    engine.stop();
    ScriptedKeyboard slowKeyboard;
    // Longer than the second start() waits, so it returns false although the open itself does not
    // fail.
    slowKeyboard.write(&ScriptedKeyboard::State::liveDelay, std::chrono::milliseconds(1500));
    Hotkeys slow(slowKeyboard.factory());
    slow.registerHotkey(
        QStringLiteral("⌃ ⇧ T"), std::nullopt, [this] { record(QStringLiteral("t down")); }, {}, false);
    EXPECT_FALSE(slow.start()) << "the tap is not up within the second";
    // A shortcut recorder pauses and resumes meanwhile.
    slow.pause();
    slow.resume();
    // The engine keeps bringing the tap up after start() has given up; three seconds outlast the
    // 1.5 second delay.
    ASSERT_TRUE(slowKeyboard.waitRunning(3s));
    EXPECT_TRUE(slow.isInitialized());
    // The pause and resume came before the tap was live, and the last wish, enabled, has to be
    // what it ends up with.
    EXPECT_TRUE(slowKeyboard.read(&ScriptedKeyboard::State::enabled));
    EXPECT_FALSE(slowKeyboard.keyDown(keyT, ctrlShift));
    EXPECT_EQ(take(), QStringList({"t down"}));
}

TEST_F(Engine, ASourceThatBreaksIsRestarted) {
    TapwireLogCapture log;
    bind(QStringLiteral("⌃ ⇧ T"), QStringLiteral("t"));
    // The source must be running before it is broken, or the loss would hit the start and not a
    // working tap.
    ASSERT_TRUE(keyboard.waitRunning(2s));
    keyboard.write(&ScriptedKeyboard::State::failOpens, 1); // the first reconnection fails too
    keyboard.lose();
    ASSERT_TRUE(testsupport::waitUntil([&] { return log.contains(QStringLiteral("keyboard source is back")); }, 10s));
    EXPECT_TRUE(log.contains(QStringLiteral("the keyboard source stopped (scripted loss); restarting it")));
    EXPECT_TRUE(log.contains(QStringLiteral("cannot restart the keyboard source yet (scripted failure)")));
    // The first start, the failed reconnection and the one that succeeded.
    EXPECT_EQ(keyboard.read(&ScriptedKeyboard::State::opens), 3);
    ASSERT_TRUE(keyboard.waitRunning(2s));
    // A new source knows no grabs, so the engine has to hand them over again; the trigger itself
    // was kept.
    EXPECT_EQ(keyboard.read(&ScriptedKeyboard::State::grabs), std::vector<KeyGrab>({{keyT, ctrlShift, false}}));
    EXPECT_FALSE(keyboard.keyDown(keyT, ctrlShift));
    EXPECT_EQ(take(), QStringList({"t down"}));
}

TEST_F(Engine, StopEndsTheTapThread) {
    ASSERT_TRUE(keyboard.waitRunning(2s));
    // Both values below are read without waiting, so stop() has to return only after the source is
    // closed and its thread has ended.
    engine.stop();
    EXPECT_FALSE(engine.isInitialized());
    EXPECT_TRUE(keyboard.read(&ScriptedKeyboard::State::closed));
    EXPECT_FALSE(keyboard.read(&ScriptedKeyboard::State::running));
}

} // namespace

namespace {

TEST(X11KeySourceOpen, WithoutAnXServerTheTapIsReportedMissing) {
    const QByteArray saved = qgetenv("DISPLAY");
    struct Case {
        const char* display;
        const char* reason;
    };
    // An empty DISPLAY is refused before connecting, while :87 fails at the connection; that case
    // relies on no server having this number.
    for (const Case& c : {Case{"", "⚠️ Tapwire: no X display is set (DISPLAY is empty)"},
                          Case{":87", "⚠️ Tapwire: cannot connect to the X display :87"}}) {
        qputenv("DISPLAY", c.display);
        TapwireLogCapture log;
        Hotkeys engine([] { return std::make_unique<X11KeySource>(); });
        EXPECT_FALSE(engine.start());
        // The reason is a second log line and may arrive after start() has returned, hence the
        // wait for both.
        ASSERT_TRUE(testsupport::waitUntil([&] { return log.lines().size() >= 2; }, 2s));
        EXPECT_EQ(log.lines(),
                  QStringList({"Failed to create event tap. Make sure accessibility permissions are granted.",
                               QString::fromUtf8(c.reason)}));
        EXPECT_FALSE(engine.isInitialized());
    }
    qputenv("DISPLAY", saved);
}

} // namespace
