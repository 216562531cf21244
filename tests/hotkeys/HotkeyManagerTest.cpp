#include "Tapwire/HotkeyManager.h"
#include "Hotkeys.h"
#include "ScriptedKeySource.h"
#include "TapwireLogCapture.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace Tapwire;
using namespace std::chrono_literals;

namespace {

constexpr CGEventFlags ctrlShift = EventFlags::control | EventFlags::shift;
constexpr CGEventFlags screenShotFlags = EventFlags::command | ctrlShift;
constexpr std::int64_t keyT = 17;
constexpr std::int64_t keyR = 15;
constexpr std::int64_t key4 = 21;

class Manager : public ::testing::Test {
protected:
    void SetUp() override {
        setCallbacks(manager);
        manager.start();
        ASSERT_TRUE(engine.isInitialized());
    }

    void setCallbacks(HotkeyManager& m) {
        m.onHotkeyPressed = [this] { calls << QStringLiteral("pressed"); };
        m.onHotkeyCancelled = [this] { calls << QStringLiteral("cancelled"); };
        m.onHotkeyReleased = [this] { calls << QStringLiteral("released"); };
        m.onToggleTextMode = [this] { calls << QStringLiteral("textMode"); };
        m.onReferThis = [this] { calls << QStringLiteral("referThis"); };
    }
    QStringList take() {
        ScriptedKeyboard::drain();
        QStringList out = calls;
        calls.clear();
        return out;
    }
    // Holds fn for the given time on the fake clock.
    void holdFn(std::chrono::milliseconds held) {
        keyboard.flagsChanged(KeyCodes::function, EventFlags::secondaryFn);
        ScriptedKeyboard::drain();
        now += held;
        keyboard.flagsChanged(KeyCodes::function, 0);
        ScriptedKeyboard::drain();
    }

    ScriptedKeyboard keyboard;
    Hotkeys engine{keyboard.factory()};
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    HotkeyManager manager{engine, [this] { return now; }};
    QStringList calls;
};

TEST_F(Manager, HoldRuleDecidesBetweenReleaseAndCancel) {
    manager.bindHotkeys(QStringLiteral("fn"), QStringLiteral("⌃ ⇧ T"), QStringLiteral("⌃ ⇧ R"));
    struct Hold {
        std::chrono::milliseconds held;
        const char* last;
    };
    for (const Hold& h :
         {Hold{100ms, "cancelled"}, Hold{499ms, "cancelled"}, Hold{500ms, "released"}, Hold{4000ms, "released"}}) {
        holdFn(h.held);
        EXPECT_EQ(take(), QStringList({"cancelled", "pressed", h.last})) << h.held.count();
    }
}

// A toggle sends its request even after a short time (it is a deliberate stop, not a tap), and
// mixes with the key: a key press while toggled on starts anew, its release sends once.
TEST_F(Manager, ToggleStartsThenSendsWhateverTimeLiesBetween) {
    manager.bindHotkeys(QStringLiteral("fn"), QStringLiteral("⌃ ⇧ T"), QStringLiteral("⌃ ⇧ R"));
    for (std::chrono::milliseconds between : {0ms, 100ms, 5000ms}) {
        manager.toggleVoice();
        EXPECT_TRUE(manager.isVoiceToggledOn());
        EXPECT_EQ(take(), QStringList({"cancelled", "pressed"}));
        now += between;
        manager.toggleVoice();
        EXPECT_FALSE(manager.isVoiceToggledOn());
        EXPECT_EQ(take(), QStringList({"released"})) << between.count();
    }
    manager.toggleVoice();
    EXPECT_EQ(take(), QStringList({"cancelled", "pressed"}));
    holdFn(600ms);
    EXPECT_EQ(take(), QStringList({"cancelled", "pressed", "released"}));
    EXPECT_FALSE(manager.isVoiceToggledOn());
    // A key held and released, then a toggle: the toggle starts a new request.
    manager.toggleVoice();
    EXPECT_EQ(take(), QStringList({"cancelled", "pressed"}));
    manager.toggleVoice();
    EXPECT_EQ(take(), QStringList({"released"}));
}

// Whether the press under way is a key held on the keyboard, as the service asks when it starts:
// a toggle is none, a key pressed while toggled on is one, and nothing is held once it is up.
TEST_F(Manager, OnlyAKeyDownOnTheKeyboardCountsAsHeld) {
    manager.bindHotkeys(QStringLiteral("fn"), QStringLiteral("⌃ ⇧ T"), QStringLiteral("⌃ ⇧ R"));
    QList<bool> heldAtPress;
    manager.onHotkeyPressed = [&] { heldAtPress << manager.isVoiceKeyHeld(); };
    keyboard.flagsChanged(KeyCodes::function, EventFlags::secondaryFn);
    ScriptedKeyboard::drain();
    EXPECT_TRUE(manager.isVoiceKeyHeld());
    now += 600ms;
    keyboard.flagsChanged(KeyCodes::function, 0);
    ScriptedKeyboard::drain();
    EXPECT_FALSE(manager.isVoiceKeyHeld());
    manager.toggleVoice();
    EXPECT_FALSE(manager.isVoiceKeyHeld());
    keyboard.flagsChanged(KeyCodes::function, EventFlags::secondaryFn);
    ScriptedKeyboard::drain();
    EXPECT_TRUE(manager.isVoiceKeyHeld());
    keyboard.flagsChanged(KeyCodes::function, 0);
    ScriptedKeyboard::drain();
    manager.toggleVoice();
    EXPECT_FALSE(manager.isVoiceKeyHeld());
    manager.toggleVoice();
    EXPECT_EQ(heldAtPress, QList<bool>({true, false, true, false}));
}

TEST_F(Manager, CallbacksAreReadAnewEachTime) {
    HotkeyManager bare(engine, [this] { return now; });
    bare.bindHotkeys(QStringLiteral("rightcmd"), QStringLiteral("⌃ ⇧ T"), QStringLiteral("⌃ ⇧ R"));
    // Without callbacks the press is still timed: a release after a long hold is clean.
    keyboard.flagsChanged(KeyCodes::rightCommand, EventFlags::command);
    ScriptedKeyboard::drain();
    setCallbacks(bare);
    now += 2s;
    keyboard.flagsChanged(KeyCodes::rightCommand, 0);
    EXPECT_EQ(take(), QStringList({"released"}));
}

TEST_F(Manager, ShortcutsFireOnKeyDownAndAreSwallowed) {
    manager.bindHotkeys(QStringLiteral("fn"), QStringLiteral("⌃ ⇧ T"), QStringLiteral("⌃ ⇧ R"));
    EXPECT_FALSE(keyboard.keyDown(keyT, ctrlShift));
    EXPECT_FALSE(keyboard.keyUp(keyT, ctrlShift));
    EXPECT_FALSE(keyboard.keyDown(keyR, ctrlShift));
    EXPECT_FALSE(keyboard.keyUp(keyR, ctrlShift));
    EXPECT_EQ(take(), QStringList({"textMode", "referThis"}));
    // The screenshot combination is watched and let through.
    TapwireLogCapture log;
    EXPECT_TRUE(keyboard.keyDown(key4, screenShotFlags));
    EXPECT_TRUE(keyboard.keyUp(key4, screenShotFlags));
    ScriptedKeyboard::drain();
    EXPECT_EQ(log.lines(), QStringList({"Screenshot taken"}));
}

TEST_F(Manager, UpdatesRebindOrBindAnew) {
    // Updates before binding register the binding.
    manager.updateToggleTextModeBinding(QStringLiteral("⌃ ⇧ T"));
    EXPECT_FALSE(keyboard.keyDown(keyT, ctrlShift));
    keyboard.keyUp(keyT, ctrlShift);
    EXPECT_EQ(take(), QStringList({"textMode"}));
    manager.updateToggleTextModeBinding(QStringLiteral("⌃ ⇧ R"));
    EXPECT_TRUE(keyboard.keyDown(keyT, ctrlShift));
    EXPECT_FALSE(keyboard.keyDown(keyR, ctrlShift));
    keyboard.keyUp(keyR, ctrlShift);
    EXPECT_EQ(take(), QStringList({"textMode"}));
    // An invalid update leaves the previous combination working.
    manager.updateToggleTextModeBinding(QStringLiteral("⌃ home"));
    EXPECT_FALSE(keyboard.keyDown(keyR, ctrlShift));
    keyboard.keyUp(keyR, ctrlShift);
    EXPECT_EQ(take(), QStringList({"textMode"}));
    // The voice key is not rebound before the hotkeys are bound.
    manager.rebindMainHotkey(QStringLiteral("rightshift"));
    EXPECT_TRUE(keyboard.flagsChanged(KeyCodes::rightShift, EventFlags::shift));
    keyboard.flagsChanged(KeyCodes::rightShift, 0);
    EXPECT_TRUE(take().isEmpty());
}

TEST_F(Manager, RebindingTheVoiceKeyLeavesTheOldOneUntouched) {
    manager.bindHotkeys(QStringLiteral("fn"), QStringLiteral("⌃ ⇧ T"), QStringLiteral("⌃ ⇧ R"));
    manager.rebindMainHotkey(QStringLiteral("rightshift"));
    EXPECT_TRUE(keyboard.flagsChanged(KeyCodes::function, EventFlags::secondaryFn));
    EXPECT_TRUE(keyboard.flagsChanged(KeyCodes::function, 0));
    EXPECT_TRUE(take().isEmpty());
    EXPECT_FALSE(keyboard.flagsChanged(KeyCodes::rightShift, EventFlags::shift));
    ScriptedKeyboard::drain();
    now += 1s;
    EXPECT_FALSE(keyboard.flagsChanged(KeyCodes::rightShift, 0));
    EXPECT_EQ(take(), QStringList({"cancelled", "pressed", "released"}));
}

TEST_F(Manager, AnInvalidStringAtBindingIsBoundByTheNextValidOne) {
    TapwireLogCapture log;
    manager.bindHotkeys(QStringLiteral("FN"), QStringLiteral("⌃ enter"), QStringLiteral("⌃ ⇧ R"));
    EXPECT_EQ(log.lines(), QStringList({"Invalid trigger string: FN", "Invalid trigger string: ⌃ enter"}));
    EXPECT_TRUE(keyboard.flagsChanged(KeyCodes::function, EventFlags::secondaryFn));
    keyboard.flagsChanged(KeyCodes::function, 0);
    EXPECT_TRUE(take().isEmpty());

    manager.rebindMainHotkey(QStringLiteral("fn"));
    manager.updateToggleTextModeBinding(QStringLiteral("⌃ ⇧ T"));
    holdFn(1s);
    EXPECT_FALSE(keyboard.keyDown(keyT, ctrlShift));
    EXPECT_EQ(take(), QStringList({"cancelled", "pressed", "released", "textMode"}));
}

TEST_F(Manager, BindingTwiceAddsASecondSet) {
    manager.bindHotkeys(QStringLiteral("fn"), QStringLiteral("⌃ ⇧ T"), QStringLiteral("⌃ ⇧ R"));
    manager.bindHotkeys(QStringLiteral("fn"), QStringLiteral("⌃ ⇧ T"), QStringLiteral("⌃ ⇧ R"));
    EXPECT_EQ(engine.triggerIds().size(), 8);
    // Both sets share the one press time: the first release ends the hold, the second finds none.
    holdFn(1s);
    EXPECT_EQ(take(), QStringList({"cancelled", "pressed", "cancelled", "pressed", "released"}));
    keyboard.keyDown(keyT, ctrlShift);
    EXPECT_EQ(take(), QStringList({"textMode"}));
}

TEST_F(Manager, ATextModeShortcutEqualToTheScreenshotNeverFires) {
    manager.bindHotkeys(QStringLiteral("fn"), QString::fromUtf8(HotkeyManager::screenShotCombination),
                        QStringLiteral("⌃ ⇧ R"));
    EXPECT_TRUE(keyboard.keyDown(key4, screenShotFlags));
    EXPECT_TRUE(take().isEmpty());
}

TEST_F(Manager, PauseSilencesEveryTrigger) {
    TapwireLogCapture log;
    manager.bindHotkeys(QStringLiteral("fn"), QStringLiteral("⌃ ⇧ T"), QStringLiteral("⌃ ⇧ R"));
    manager.pause();
    keyboard.write(&ScriptedKeyboard::State::enabled, true);
    EXPECT_TRUE(keyboard.keyDown(keyT, ctrlShift));
    keyboard.keyUp(keyT, ctrlShift);
    EXPECT_TRUE(keyboard.keyDown(key4, screenShotFlags));
    keyboard.keyUp(key4, screenShotFlags);
    holdFn(1s);
    EXPECT_TRUE(take().isEmpty());
    EXPECT_TRUE(log.lines().isEmpty());
    manager.resume();
    EXPECT_FALSE(keyboard.keyDown(keyT, ctrlShift));
    EXPECT_EQ(take(), QStringList({"textMode"}));
}

TEST_F(Manager, HandlersOfAManagerThatIsGoneDoNothing) {
    TapwireLogCapture log;
    auto gone = std::make_unique<HotkeyManager>(engine, [this] { return now; });
    setCallbacks(*gone);
    gone->bindHotkeys(QStringLiteral("fn"), QStringLiteral("⌃ ⇧ T"), QStringLiteral("⌃ ⇧ R"));
    gone.reset();
    // The triggers stay and still swallow; the screenshot line is still printed.
    holdFn(1s);
    EXPECT_FALSE(keyboard.keyDown(keyT, ctrlShift));
    keyboard.keyDown(key4, screenShotFlags);
    EXPECT_TRUE(take().isEmpty());
    EXPECT_EQ(log.lines(), QStringList({"Screenshot taken"}));
}

TEST_F(Manager, ACallbackMayDestroyTheManager) {
    auto owned = std::make_unique<HotkeyManager>(engine, [this] { return now; });
    owned->onHotkeyCancelled = [&] {
        calls << QStringLiteral("cancelled");
        owned.reset();
    };
    owned->onHotkeyPressed = [this] { calls << QStringLiteral("pressed"); };
    owned->bindHotkeys(QStringLiteral("fn"), QStringLiteral("⌃ ⇧ T"), QStringLiteral("⌃ ⇧ R"));
    holdFn(1s);
    EXPECT_EQ(take(), QStringList({"cancelled"}));
    EXPECT_FALSE(owned);
}

TEST_F(Manager, NoScreenshotWithoutTheCombination) {
    manager.bindHotkeys(QStringLiteral("fn"), QStringLiteral("⌃ ⇧ T"), QStringLiteral("⌃ ⇧ R"));
    EXPECT_FALSE(manager.lastScreenShot());
}

// The count and the image come from the clipboard the application hands in, the fit from the
// function it hands in.
TEST_F(Manager, TheScreenshotComesFromTheHandedInClipboardAndFit) {
    int count = 7;
    QImage onClipboard(1600, 400, QImage::Format_RGB32);
    onClipboard.fill(Qt::darkCyan);
    QList<int> fitSides;
    const HotkeyManager::ImageFit halve = [&](const QImage& image, int side) -> std::optional<QImage> {
        fitSides << side;
        return image.scaled(image.size() / 2);
    };
    const HotkeyManager::ImageFit failing = [&](const QImage&, int side) -> std::optional<QImage> {
        fitSides << side;
        return std::nullopt;
    };
    const struct {
        const char* name;
        bool wired;
        HotkeyManager::ImageFit fit;
        int changesAfter;
        bool image;
        std::optional<QSize> handed;
    } cases[] = {
        {"one change, fitted", true, halve, 1, true, QSize(800, 200)},
        {"no fit: as read", true, {}, 1, true, QSize(1600, 400)},
        {"the fit gives nothing: as read", true, failing, 1, true, QSize(1600, 400)},
        {"nothing copied yet", true, halve, 0, true, std::nullopt},
        {"copied twice", true, halve, 2, true, std::nullopt},
        {"no image", true, halve, 1, false, std::nullopt},
        {"no clipboard handed in", false, halve, 1, true, std::nullopt},
    };
    manager.bindHotkeys(QStringLiteral("fn"), QStringLiteral("⌃ ⇧ T"), QStringLiteral("⌃ ⇧ R"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.wired)
            manager.setClipboard({[&] { return count; }, [&] { return c.image ? onClipboard : QImage(); }}, c.fit);
        else
            manager.setClipboard({}, c.fit);
        keyboard.keyDown(key4, screenShotFlags);
        ScriptedKeyboard::drain();
        count += c.changesAfter;
        fitSides.clear();
        const std::optional<QImage> shot = manager.lastScreenShot();
        EXPECT_EQ(shot ? std::optional<QSize>(shot->size()) : std::nullopt, c.handed);
        if (c.handed && c.fit) {
            EXPECT_EQ(fitSides, QList<int>({800}));
        }
        keyboard.keyUp(key4, screenShotFlags);
        ScriptedKeyboard::drain();
    }
}

} // namespace
