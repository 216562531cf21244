/*
 * Tests the shortcut recorder against a real X server. Keys are pressed on a keyboard device of
 * the test's own, the monitor publishes what is held in currentShortcut, and a finished
 * combination becomes a hot key grabbed from the server. A second X client shows from outside
 * whether a grab is held. Since events arrive asynchronously, a step waits for the monitor's state
 * before it relies on it.
 */
#include "settings/ShortcutMonitor.h"

#include "RunTask.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <functional>

// Xlib's macros clash with Qt's names: it comes last.
#include "X11Keyboard.h"

#include <X11/keysym.h>

using namespace std::chrono_literals;
using testsupport::waitUntil;

namespace {

// Xlib takes a plain function as its error handler, so the code is passed back through a global.
int lastXError = 0;
int recordError(Display*, XErrorEvent* error) {
    lastXError = error->error_code;
    return 0;
}

// Another client's grab, and the X error it got.
int grabElsewhere(OtherClient& other, unsigned keycode, unsigned modifiers) {
    // Cleared first, so that a result of 0 means this grab raised no error and not that an old one
    // was left over.
    lastXError = 0;
    XErrorHandler previous = XSetErrorHandler(&recordError);
    other.grab(keycode, modifiers);
    XSetErrorHandler(previous);
    return lastXError;
}

QSet<QString> symbols(std::initializer_list<const char*> list) {
    QSet<QString> set;
    for (const char* s : list)
        set.insert(QString::fromUtf8(s));
    return set;
}

} // namespace

TEST(ShortcutMonitorValues, CarbonMasksAndSignature) {
    // The characters are packed with the first one highest: V, T, R and O are 0x56, 0x54, 0x52 and
    // 0x4F.
    EXPECT_EQ(fourCharCode("VTRO"), 0x5654524Fu);
    EXPECT_EQ(carbonModifiers(Tapwire::EventFlags::command), 0x100u);
    // Shift 0x200, option 0x800 and control 0x1000 add up to 0x1A00, so fn adds nothing to the
    // mask.
    EXPECT_EQ(carbonModifiers(Tapwire::EventFlags::shift | Tapwire::EventFlags::alternate |
                              Tapwire::EventFlags::control | Tapwire::EventFlags::secondaryFn),
              0x1A00u);
}

// The recorder on the test X server's keyboard: keys typed on its own device, the hot key grabbed
// for real.
class ShortcutMonitorX11 : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(keyboard.available()); }
    void press(KeySym sym) { keyboard.press(keyboard.keycode(sym)); }
    void release(KeySym sym) { keyboard.release(keyboard.keycode(sym)); }
    PhysicalKeyboard keyboard;
};

TEST_F(ShortcutMonitorX11, SuperKRegistersAHotKeyThatOnlyThisProcessGets) {
    int fired = 0;
    ShortcutMonitor monitor;
    monitor.shortcutHandler = [&] { ++fired; };
    monitor.startRecording();
    ASSERT_TRUE(monitor.isMonitoring());
    press(XK_Super_L);
    ASSERT_TRUE(waitUntil([&] { return monitor.currentShortcut.currentSymbols == symbols({"⌘"}); }));
    press(XK_k);
    // Recording ends on the key press itself, while both keys are still down.
    ASSERT_TRUE(waitUntil([&] { return !monitor.isRecording; }));
    release(XK_k);
    release(XK_Super_L);
    EXPECT_EQ(monitor.currentShortcut.currentSymbols, symbols({"⌘", "k"}));
    // 40 is the Carbon virtual key code for K, not an X keycode, and 256 is the command mask
    // 0x100.
    EXPECT_EQ(monitor.hotKeyCode(), 40);
    EXPECT_EQ(monitor.hotKeyModifiers(), 256u);
    EXPECT_EQ(monitor.hotKeyID(), std::make_pair(fourCharCode("VTRO"), 40u));
    EXPECT_FALSE(monitor.isMonitoring());

    OtherClient other;
    // X answers BadAccess when another client already holds the same combination, which proves
    // that the monitor's grab is real.
    EXPECT_EQ(grabElsewhere(other, keyboard.keycode(XK_k), Mod4Mask), BadAccess);
    KeyWindow window;
    ASSERT_TRUE(window.focus());
    // Earlier events are dropped, so the check below sees only the presses from this chord.
    window.clear();
    keyboard.chord({keyboard.keycode(XK_Super_L), keyboard.keycode(XK_k)});
    EXPECT_TRUE(waitUntil([&] { return fired == 1; }));
    EXPECT_TRUE(window.pressesOf(keyboard.keycode(XK_k)).empty());
}

TEST_F(ShortcutMonitorX11, KeysAloneReleasesAndTheFnStandIn) {
    ShortcutMonitor monitor;
    monitor.startRecording();
    press(XK_k);
    ASSERT_TRUE(waitUntil([&] { return monitor.currentShortcut.key == "k"; }));
    EXPECT_EQ(monitor.currentShortcut.keyCode, 40);
    // A key without a modifier is shown but neither ends the recording nor becomes a hot key.
    EXPECT_TRUE(monitor.isRecording);
    EXPECT_FALSE(monitor.hasHotKey());
    release(XK_k);
    ASSERT_TRUE(waitUntil([&] { return monitor.currentShortcut.key.isEmpty(); }));
    EXPECT_EQ(monitor.currentShortcut.keyCode, 0);

    press(XK_Control_L);
    ASSERT_TRUE(waitUntil([&] { return monitor.currentShortcut.currentSymbols == symbols({"⌃"}); }));
    release(XK_Control_L);
    ASSERT_TRUE(waitUntil([&] { return monitor.currentShortcut.currentSymbols.isEmpty(); }));

    press(XK_Menu); // the fn stand-in
    EXPECT_TRUE(waitUntil([&] { return monitor.currentShortcut.currentSymbols == symbols({"fn"}); }));
    release(XK_Menu);
    ASSERT_TRUE(waitUntil([&] { return monitor.currentShortcut.currentSymbols.isEmpty(); }));

    press(XK_Tab); // a key whose layout text is a control character
    EXPECT_TRUE(waitUntil([&] { return monitor.currentShortcut.key == "⇥"; }));
    release(XK_Tab);
}

TEST_F(ShortcutMonitorX11, ACombinationAnotherClientHoldsFailsAndRecordingGoesOn) {
    OtherClient other;
    // The other client must hold the combination before the recorder tries it, and 0 confirms that
    // it does.
    ASSERT_EQ(grabElsewhere(other, keyboard.keycode(XK_j), Mod4Mask), 0);
    ShortcutMonitor monitor;
    monitor.startRecording();
    press(XK_Super_L);
    waitUntil([&] { return monitor.currentShortcut.currentSymbols == symbols({"⌘"}); });
    press(XK_j);
    ASSERT_TRUE(waitUntil([&] { return monitor.currentShortcut.key == "j"; }));
    release(XK_j);
    release(XK_Super_L);
    // The refused grab leaves the recorder running with the conflict flagged, so another
    // combination can be tried at once.
    EXPECT_TRUE(monitor.isRecording);
    EXPECT_TRUE(monitor.showConflictAlert);
    EXPECT_FALSE(monitor.hasHotKey());
    EXPECT_TRUE(monitor.isMonitoring());
    other.ungrab(keyboard.keycode(XK_j), Mod4Mask);
}
