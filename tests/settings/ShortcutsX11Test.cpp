/*
 * Checks the Shortcuts pane by typing on the X server's keyboard and reading back the stored text,
 * the widgets, the counters of the fakes and the key grabs. A typed combination goes to the hotkey
 * engine while the engine holds its grab, and to the settings window while a recording has the
 * engine paused. Grabs come and go some time after the call that asks for them, so the tests wait
 * for them to go before typing something to record, and for them to return before typing something
 * to fire. The last test swaps session variables to see which keyboard source the pane offers.
 */
#include "TestPaths.h"
#include "settings/KeyboardShortcutField.h"
#include "settings/SettingsView.h"
#include "settings/ShortcutsView.h"

#include "ServiceFakes.h"

#include "FakeSecretStore.h"

#include "Hotkeys.h"
#include "TapwireLogCapture.h"
#include "TempEnvironment.h"
#include "X11KeySource.h"

#include "platform/Defaults.h"

#include <Sparvel/SparkleViewModel.h>

#include "AtspiWalk.h"
#include "RunTask.h"

#include <Tapwire/Engine.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

// Xlib's macros clash with Qt's names: it comes last.
#include "X11Keyboard.h"

#include <X11/keysym.h>
#undef KeyPress
#undef KeyRelease

using namespace std::chrono_literals;
using testsupport::waitUntil;

namespace {

// Counts starts and stops, so a test can tell that a held voice key began and ended listening. The
// result callback is dropped, so a stop here brings no recognized text back to the service.
class FakeRecognizer final : public SpeechRecognition {
public:
    int starts = 0, stops = 0;
    // Finishes without suspending, so a caller that awaits it goes straight on.
    QCoro::Task<> initialize() override { co_return; }
    void startListening() override { ++starts; }
    void stopListening() override { ++stops; }
    void cancelListening() override {}
    void setOnRecognitionComplete(ResultCallback) override {}
};

class SilentSpeech final : public SpeechProviderProtocol {
public:
    void speak(const QString&) override {}
    void stop() override {}
    QString name() const override { return QStringLiteral("Apple Speech"); }
};

// Counts the key presses a widget is given.
class KeySpy : public QObject {
public:
    QList<int> keys;
    // Returns false so that the widget still gets the event: the spy watches without changing the
    // behaviour under test. A key taken by a grab, or by the recording before it gets to the
    // widget, is missing from the list, and the tests rely on that absence.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress)
            keys.append(static_cast<QKeyEvent*>(event)->key());
        return false;
    }
};

// Makes the folder first, because saving a pixmap does not create missing folders.
// VANTIRO_SCREENSHOT_DIR is joined to "/%1.png" by the compiler, so it has to be a string literal;
// the name "shortcuts-idle" then ends the path as "/shortcuts-idle.png".
QString screenshotPath(const QString& name) {
    QDir().mkpath(testsupport::buildPath(VANTIRO_SCREENSHOT_DIR));
    return testsupport::buildPath(VANTIRO_SCREENSHOT_DIR "/%1.png").arg(name);
}

} // namespace

// The Shortcuts pane in the real settings window, over a real VantiroService whose hotkeys run on
// the X server's keyboard; keys are typed on the server's own keyboard device.
class ShortcutsX11 : public ::testing::Test, protected testsupport::FakeFocus {
protected:
    void SetUp() override {
        // A failed assertion in SetUp() makes GoogleTest skip the test body but still run
        // TearDown(), which copes with the service and the view being null.
        ASSERT_TRUE(keyboard.available()) << "the X server has no keyboard device to type with";
        VantiroService::Parts parts = testsupport::serviceParts(settings, defaults, recognizer, *this);
        // The parts hold plain pointers to members of the fixture, so the service must be gone
        // before those members are destroyed.
        parts.hotkeyManager = &hotkeys;
        parts.cursor = &cursor;
        parts.hotkeysAvailable = true;
        parts.showViewer = [](const ViewerType&) {};
        parts.makeSpeechOutput = [](SpeechProviderType, UserSettings&) { return std::make_shared<SilentSpeech>(); };
        service = std::make_unique<VantiroService>(parts);
    }
    // Goes from user to used: the view was built on the service, and the service was given the
    // hotkey manager that sits on the engine. Stopping the engine earlier would pull it from under
    // both.
    void TearDown() override {
        view.reset();
        service.reset();
        engine.stop();
    }

    // What VantiroService::start() does for the hotkeys; returns once the grabs of the voice key
    // and of the text-mode combination (when it is valid) are in.
    void startService(KeySym voiceKey = XK_Menu, bool textModeBound = true) {
        service->bindHotkeys();
        service->observeSettingsChanges();
        // Set after bindHotkeys(), so the counter is what a text-mode press reaches, whatever
        // handler the binding may have put there.
        hotkeys.onToggleTextMode = [this] { ++textModes; };
        // The voice key is looked for under any modifier, the text-mode key under exactly Control
        // and Shift. A test whose stored combination cannot be parsed passes false for
        // textModeBound, as that second grab would never come and the wait would run out.
        ASSERT_TRUE(waitUntil([&] {
            return heldByUs(voiceKey, AnyModifier) && (!textModeBound || heldByUs(XK_t, ControlMask | ShiftMask));
        }));
    }

    // Whether the engine holds the key with these modifiers: another client's grab of it is refused.
    bool heldByUs(KeySym sym, unsigned modifiers) {
        // Needs a connection of its own: the server refuses a grab only when a different client
        // has it, and a client may repeat its own. With AnyModifier the request is refused as soon
        // as one modifier combination of the key is taken. A display that cannot be opened reads
        // as "not held".
        Display* display = XOpenDisplay(nullptr);
        if (!display)
            return false;
        // Static because Xlib takes a plain function pointer, so the lambda below cannot capture a
        // local. It keeps its value between calls and is therefore cleared each time.
        static bool refused = false;
        refused = false;
        // Xlib's default handler ends the process on a protocol error, and a refused grab is the
        // expected answer here. The handler is process-wide, so the previous one is put back as
        // soon as the answer is in.
        XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent* error) {
            refused = refused || error->error_code == BadAccess;
            return 0;
        });
        XGrabKey(display, code(sym), modifiers, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
        // XGrabKey has no reply, and its error would turn up at some later time. XSync waits until
        // the server has dealt with the request, so a BadAccess reaches our handler before that is
        // taken out again.
        XSync(display, False);
        XSetErrorHandler(previous);
        XCloseDisplay(display); // lets go of the grab when it was taken
        return refused;
    }
    // Recording pauses the engine, which then holds no grab: the window sees every key.
    bool grabsLetGo() { return !heldByUs(XK_Menu, AnyModifier) && !heldByUs(XK_t, ControlMask | ShiftMask); }

    // Builds a new window on the same service and then destroys the one before it, so pane and row
    // pointers from an earlier call are dangling afterwards. Returns null when the current pane is
    // not a ShortcutsView.
    ShortcutsView* openPane() {
        view = std::make_unique<SettingsView>(*service, SettingOption::shortcuts, &defaults);
        view->setFixedSize(SettingsView::windowWidth, SettingsView::windowHeight);
        view->show();
        // Typed keys go to the active window, so without this the recording would get none of
        // them.
        view->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(view.get()));
        return qobject_cast<ShortcutsView*>(view->currentPane());
    }

    unsigned code(KeySym sym) { return keyboard.keycode(sym); }
    // Held while the event loop runs, so the hotkey handlers see the real hold (the length of the
    // hold is what is tested, not a wait for something to happen).
    void hold(KeySym sym, std::chrono::milliseconds duration) {
        keyboard.press(code(sym));
        // The condition is never true, so this runs the event loop for the whole duration; the
        // false it returns is of no interest.
        waitUntil([] { return false; }, duration);
        keyboard.release(code(sym));
    }
    // The codes are handed to chord() in the order given, and the callers list modifiers first:
    // {Control, Shift, t} has both modifiers ahead of the t.
    void type(std::initializer_list<KeySym> syms) {
        std::vector<unsigned> codes;
        for (KeySym s : syms)
            codes.push_back(code(s));
        keyboard.chord(codes);
    }
    // Reads through a second Defaults object on the same file, so the answer does not come from
    // the member that the pane writes to. A key that was never stored reads as empty, which the
    // tests use to show that nothing was written.
    QString stored(const char* key) { return Defaults(defaults.fileName()).string(QString::fromLatin1(key)); }

    // The order of these members matters: the settings file lies in the temporary environment,
    // UserSettings uses the defaults and the secrets, and the manager uses the engine. Destruction
    // runs the other way, so a user goes before what it uses.
    testsupport::TempEnvironment env;
    Defaults defaults{env.path(QStringLiteral("config/Vantiro/Vantiro.conf"))};
    FakeSecretStore secrets;
    UserSettings settings{defaults, secrets};
    Tapwire::Hotkeys engine{[] { return std::make_unique<Tapwire::X11KeySource>(); }};
    Tapwire::HotkeyManager hotkeys{engine};
    FakeRecognizer recognizer;
    Sparvel::SparkleViewModel cursor;
    std::unique_ptr<VantiroService> service;
    std::unique_ptr<SettingsView> view;
    PhysicalKeyboard keyboard;
    int textModes = 0;
};

TEST_F(ShortcutsX11, VoiceModePickerShowsTheStoredKeyAndRebindsAtOnce) {
    struct Case {
        QString stored;
        QString shown;
    } cases[] = {{"rightcmd", "Right Command (⌘)"}, {"RightCmd", "Function (fn)"}, {"", "Function (fn)"}};
    // The stored text is compared with its case: "rightcmd" shows Right Command, while "RightCmd"
    // and an empty value fall back to Function (fn). Opening the pane must not write that fallback
    // over the stored text, which the second check in the loop makes sure of.
    for (const Case& c : cases) {
        defaults.setValue("voiceShortcut", c.stored);
        ShortcutsView* pane = openPane();
        EXPECT_EQ(pane->voiceModePicker()->currentText(), c.shown) << c.stored.toStdString();
        EXPECT_EQ(stored("voiceShortcut"), c.stored);
    }
    // Picked before the service starts: stored now, bound when it starts.
    ShortcutsView* pane = openPane();
    EXPECT_TRUE(pane->findChildren<QWidget*>().size() > 0);
    pane->voiceModePicker()->setCurrentIndex(1);
    EXPECT_EQ(pane->voiceModePicker()->currentText(), "Right Shift (⇧)");
    EXPECT_EQ(stored("voiceShortcut"), "rightshift");
    // Waits for the grab of Right Shift and not of the default Menu key, because the choice stored
    // above is what gets bound.
    startService(XK_Shift_R);
    // 700 ms is long enough to count as a voice hold, so it gives one start on the way in and one
    // stop at the release.
    hold(XK_Shift_R, 700ms);
    EXPECT_TRUE(waitUntil([&] { return recognizer.stops == 1; }));
    EXPECT_EQ(recognizer.starts, 1);

    // Changed while it runs: Right Control from now on, Right Shift no longer.
    pane->voiceModePicker()->setCurrentIndex(2);
    // Both halves are needed: with Right Shift still grabbed, the hold below could reach the old
    // binding and be counted as a start.
    ASSERT_TRUE(waitUntil([&] { return heldByUs(XK_Control_R, AnyModifier) && !heldByUs(XK_Shift_R, AnyModifier); }));
    hold(XK_Shift_R, 700ms);
    hold(XK_Control_R, 700ms);
    // The keys are handled in the order typed: Right Shift's hold came before this stop.
    EXPECT_TRUE(waitUntil([&] { return recognizer.stops == 2; }));
    // Lets the event loop go on before counting, so a late start would still show. The first hold
    // gave one start and Right Control gives the second; a Right Shift that was still bound would
    // make it three.
    ASSERT_TRUE(testsupport::afterTurns(2));
    EXPECT_EQ(recognizer.starts, 2);
}

TEST_F(ShortcutsX11, ARecordedCombinationReplacesTheRunningOne) {
    startService();
    ShortcutsView* pane = openPane();
    KeyboardShortcutField* row = pane->textModeField();
    // Nothing is stored at this point, so the row shows the default combination, with a capital T.
    // A recorded one is shown as typed, in lower case.
    EXPECT_EQ(row->shortcutLabel()->text(), "⌃ ⇧ T");
    view->grab().save(screenshotPath("shortcuts-idle"));

    row->recordButton()->click();
    ASSERT_TRUE(row->isRecording());
    // The pause can be seen at once, but the engine lets go of its grabs later, hence the wait
    // before typing. A combination typed too early would still be taken by the engine and would
    // not reach the row.
    EXPECT_TRUE(engine.isPaused());
    EXPECT_EQ(row->recordButton()->text(), "⌨ Recording...");
    view->grab().save(screenshotPath("shortcuts-recording"));
    ASSERT_TRUE(waitUntil([&] { return grabsLetGo(); }));
    // The combination of text mode is recorded, not fired.
    type({XK_Control_L, XK_Shift_L, XK_t});
    ASSERT_TRUE(waitUntil([&] { return !row->isRecording(); }));
    EXPECT_EQ(textModes, 0);
    EXPECT_EQ(stored("keyboardShortcut"), "⌃ ⇧ t");

    // The record button has the focus, so a key that nobody takes ends up there. Finding no K in
    // the list shows that the recording kept the key from the button as well as storing it.
    KeySpy spy;
    row->recordButton()->setFocus();
    row->recordButton()->installEventFilter(&spy);
    row->recordButton()->click();
    ASSERT_TRUE(waitUntil([&] { return grabsLetGo(); }));
    type({XK_Control_L, XK_Shift_L, XK_k});
    ASSERT_TRUE(waitUntil([&] { return !row->isRecording(); }));
    EXPECT_EQ(stored("keyboardShortcut"), "⌃ ⇧ k");
    EXPECT_EQ(row->shortcutLabel()->text(), "⌃ ⇧ k");
    EXPECT_FALSE(engine.isPaused());
    EXPECT_FALSE(spy.keys.contains(Qt::Key_K));

    // The end of the recording resumes the engine, but the new grab follows later; typing before
    // it is in would send the combination to the window.
    ASSERT_TRUE(waitUntil([&] { return heldByUs(XK_k, ControlMask | ShiftMask); }));
    type({XK_Control_L, XK_Shift_L, XK_k});
    EXPECT_TRUE(waitUntil([&] { return textModes == 1; }));
    type({XK_Control_L, XK_Shift_L, XK_t});
    // Keys are handled in the order typed: once the next combination has fired, the old one had its turn.
    type({XK_Control_L, XK_Shift_L, XK_k});
    // Waits for at least 2, not exactly 2, so that a count that is too high ends the wait and is
    // reported by the comparison below. The two presses of K make 2; if T had fired in between,
    // the count would be 3.
    EXPECT_TRUE(waitUntil([&] { return textModes >= 2; }));
    ASSERT_TRUE(testsupport::afterTurns(2));
    EXPECT_EQ(textModes, 2) << "the replaced combination still fired";
    EXPECT_FALSE(spy.keys.contains(Qt::Key_K)); // the bound combination is kept from the window too
    row->recordButton()->removeEventFilter(&spy);
}

TEST_F(ShortcutsX11, PressesAndTheTextsTheyStore) {
    startService();
    ShortcutsView* pane = openPane();
    KeyboardShortcutField* row = pane->referThisField();
    // The text starts with the modifiers in the order ⌘ ⌥ ⌃ ⇧, then names the key. A letter stays
    // lower case under Shift, while Shift+1 gives "!" and keeps the ⇧, so the table presumes a
    // layout with "!" on that key. Some keys are written as words, and Backspace is "delete".
    // Others get one character each: F5 is 0xF708, so F12, seven further on, is 0xF70F. The keypad
    // 5 is a plain "5".
    struct Case {
        std::initializer_list<KeySym> keys;
        QString text;
    } cases[] = {
        {{XK_Control_L, XK_Shift_L, XK_k}, "⌃ ⇧ k"},
        {{XK_Control_L, XK_k}, "⌃ k"},
        {{XK_Super_L, XK_Alt_L, XK_Control_L, XK_Shift_L, XK_space}, "⌘ ⌥ ⌃ ⇧ space"},
        {{XK_Super_L, XK_1}, "⌘ 1"},
        {{XK_Super_L, XK_Shift_L, XK_1}, "⌘ ⇧ !"},
        {{XK_Alt_L, XK_comma}, "⌥ ,"},
        {{XK_Shift_L, XK_Tab}, "⇧ tab"},
        {{XK_Control_L, XK_F5}, QStringLiteral("⌃ ") + QChar(0xF708)},
        {{XK_Control_L, XK_F12}, QStringLiteral("⌃ ") + QChar(0xF70F)},
        {{XK_Control_L, XK_Home}, QStringLiteral("⌃ ") + QChar(0xF729)},
        {{XK_Control_L, XK_End}, QStringLiteral("⌃ ") + QChar(0xF72B)},
        {{XK_Control_L, XK_Prior}, QStringLiteral("⌃ ") + QChar(0xF72C)},
        {{XK_Control_L, XK_Next}, QStringLiteral("⌃ ") + QChar(0xF72D)},
        {{XK_Control_L, XK_Delete}, QStringLiteral("⌃ ") + QChar(0xF728)},
        {{XK_Control_L, XK_KP_5}, "⌃ 5"},
        {{XK_Control_L, XK_Escape}, "⌃ esc"},
        {{XK_Control_L, XK_BackSpace}, "⌃ delete"},
        {{XK_Control_L, XK_Return}, "⌃ return"},
        {{XK_Control_L, XK_Left}, "⌃ left"},
        {{XK_Super_L, XK_Up}, "⌘ up"},
    };
    for (const Case& c : cases) {
        row->recordButton()->click();
        ASSERT_TRUE(row->isRecording());
        ASSERT_TRUE(waitUntil([&] { return grabsLetGo(); }));
        type(c.keys);
        EXPECT_TRUE(waitUntil([&] { return !row->isRecording(); })) << c.text.toStdString();
        EXPECT_EQ(stored("registerReference"), c.text);
        EXPECT_EQ(row->currentShortcut(), c.text);
        // After a press that was not accepted the row would still be recording, and the first
        // click of the next case would end that recording where it should begin one. This click
        // brings the row back to idle.
        if (row->isRecording())
            row->recordButton()->click();
    }
}

TEST_F(ShortcutsX11, KeysWithoutAModifierAreLeftToTheWindow) {
    startService();
    ShortcutsView* pane = openPane();
    KeyboardShortcutField* row = pane->textModeField();
    KeySpy spy;
    row->recordButton()->setFocus();
    row->recordButton()->installEventFilter(&spy);
    row->recordButton()->click();
    ASSERT_TRUE(waitUntil([&] { return grabsLetGo(); }));
    type({XK_k});
    type({XK_Escape});  // Escape does not cancel
    type({XK_Shift_L}); // a modifier alone records nothing
    // Escape was typed after K, so once it has arrived K has too, and the checks below need no
    // wait of their own.
    EXPECT_TRUE(waitUntil([&] { return spy.keys.contains(Qt::Key_Escape); }));
    EXPECT_TRUE(spy.keys.contains(Qt::Key_K));
    EXPECT_TRUE(row->isRecording());
    // Empty means that no combination was written: neither the plain keys nor the lone Shift
    // counted as a shortcut.
    EXPECT_EQ(stored("keyboardShortcut"), "");
    row->removeEventFilter(&spy);
    row->recordButton()->removeEventFilter(&spy);
}

TEST_F(ShortcutsX11, RefusedCombinationsEndTheRecordingAndKeepTheValueAndTheBinding) {
    OtherClient other;
    // Taken before the service starts and held through the refusals below, so the engine cannot
    // get this combination when the row tries it.
    other.grab(code(XK_j), ControlMask | ShiftMask);
    startService();
    ShortcutsView* pane = openPane();
    KeyboardShortcutField* row = pane->textModeField();
    // Two reasons to refuse: a key that has no place in a shortcut at all, and a valid combination
    // that another client has grabbed. The second message names the combination.
    const struct {
        std::initializer_list<KeySym> keys;
        QString refusal;
        const char* shot;
    } cases[] = {
        {{XK_Control_L, XK_Print}, "This key cannot be used in a shortcut.", "shortcuts-refused-key"},
        {{XK_Control_L, XK_Shift_L, XK_j}, "⌃ ⇧ j is taken by another application.", "shortcuts-refused-taken"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal.toStdString());
        row->recordButton()->click();
        ASSERT_TRUE(row->isRecording());
        // The button's checked state goes along with the recording, so it has to drop back by
        // itself when a refusal ends it.
        ASSERT_TRUE(row->recordButton()->isChecked());
        ASSERT_TRUE(waitUntil([&] { return grabsLetGo(); }));
        type(c.keys);
        ASSERT_TRUE(waitUntil([&] { return !row->refusal().isEmpty(); }));
        EXPECT_EQ(row->refusal(), c.refusal);
        view->grab().save(screenshotPath(QString::fromLatin1(c.shot)));
        // The refusal ends the recording: the old value stays, the hotkeys run again.
        EXPECT_FALSE(row->isRecording());
        EXPECT_FALSE(row->recordButton()->isChecked());
        EXPECT_EQ(row->recordButton()->text(), "⌨ Record");
        EXPECT_EQ(stored("keyboardShortcut"), "");
        EXPECT_EQ(row->shortcutLabel()->text(), "⌃ ⇧ T");
        // Waiting for the grab to return also gives the next round's grabsLetGo() something to
        // wait for; otherwise it could pass before the engine had taken its keys back.
        EXPECT_TRUE(waitUntil([&] { return !engine.isPaused() && heldByUs(XK_t, ControlMask | ShiftMask); }));
    }

    // The next key is the window's again, not a recorded combination.
    KeySpy spy;
    row->recordButton()->setFocus();
    ASSERT_TRUE(waitUntil([&] { return row->recordButton()->hasFocus(); }));
    row->recordButton()->installEventFilter(&spy);
    type({XK_Control_L, XK_Shift_L, XK_y});
    EXPECT_TRUE(waitUntil([&] { return spy.keys.contains(Qt::Key_Y); }));
    row->recordButton()->removeEventFilter(&spy);
    EXPECT_EQ(stored("keyboardShortcut"), "");
    // Control+Shift+Y got to the window and is not grabbed, so typing it outside a recording
    // neither stored nor bound it.
    EXPECT_FALSE(heldByUs(XK_y, ControlMask | ShiftMask));
    // The old binding still fires.
    type({XK_Control_L, XK_Shift_L, XK_t});
    EXPECT_TRUE(waitUntil([&] { return textModes == 1; }));

    // A new recording takes the next combination and clears the refusal.
    row->recordButton()->click();
    EXPECT_TRUE(row->refusal().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return grabsLetGo(); }));
    type({XK_Control_L, XK_Shift_L, XK_y});
    ASSERT_TRUE(waitUntil([&] { return !row->isRecording(); }));
    EXPECT_EQ(stored("keyboardShortcut"), "⌃ ⇧ y");
    EXPECT_TRUE(row->refusal().isEmpty());
    other.ungrab(code(XK_j), ControlMask | ShiftMask);
}

// Read over AT-SPI by another process, as a screen reader reads it.
TEST_F(ShortcutsX11, TheCombinationAndTheRefusalReachScreenReaders) {
    OtherClient other;
    other.grab(code(XK_j), ControlMask | ShiftMask);
    startService();
    ShortcutsView* pane = openPane();
    KeyboardShortcutField* row = pane->textModeField();
    // A node counts when it is showing and the text is part of its name or of its text content, as
    // a label may offer its words in either place. Asking for showing() keeps the text of a hidden
    // widget from passing.
    const auto readable = [](const QList<testsupport::AccessibleNode>& nodes, const QString& text) {
        for (const testsupport::AccessibleNode& n : nodes)
            if (n.showing() && (n.name.contains(text) || n.text.contains(text)))
                return true;
        return false;
    };
    QString error;
    QList<testsupport::AccessibleNode> nodes = testsupport::walkAccessibleTree(&error);
    ASSERT_FALSE(nodes.isEmpty()) << error.toStdString();
    EXPECT_TRUE(readable(nodes, QStringLiteral("⌃ ⇧ T")));

    row->recordButton()->click();
    ASSERT_TRUE(waitUntil([&] { return grabsLetGo(); }));
    type({XK_Control_L, XK_Shift_L, XK_j});
    // The tree is a snapshot, so it must be walked again, and not before the row has its refusal.
    ASSERT_TRUE(waitUntil([&] { return row->refusal().contains("taken"); }));
    nodes = testsupport::walkAccessibleTree(&error);
    ASSERT_FALSE(nodes.isEmpty()) << error.toStdString();
    EXPECT_TRUE(readable(nodes, QStringLiteral("⌃ ⇧ j is taken by another application.")));
    row->recordButton()->click();
    other.ungrab(code(XK_j), ControlMask | ShiftMask);
}

TEST_F(ShortcutsX11, ResetAndClosingWhileRecording) {
    defaults.setValue("keyboardShortcut", "⌃ ⇧"); // broken by hand
    // Has to exist before the service starts, because the message about the unusable text is
    // logged while the hotkeys are bound.
    TapwireLogCapture log;
    // Two modifiers without a key give nothing to grab, so the wait covers the voice key alone.
    startService(XK_Menu, false);
    EXPECT_TRUE(log.contains("Invalid trigger string: ⌃ ⇧"));
    ShortcutsView* pane = openPane();
    KeyboardShortcutField* row = pane->textModeField();
    EXPECT_EQ(row->shortcutLabel()->text(), "⌃ ⇧");

    row->recordButton()->click();
    // A reset during a recording writes the default out in full, so the stored text becomes "⌃ ⇧
    // T" where an untouched setting reads as empty. It does not end the recording: the engine
    // stays paused and no grab comes back yet.
    row->resetButton()->click();
    EXPECT_EQ(stored("keyboardShortcut"), "⌃ ⇧ T");
    EXPECT_EQ(row->shortcutLabel()->text(), "⌃ ⇧ T");
    EXPECT_TRUE(row->isRecording());
    EXPECT_TRUE(engine.isPaused());

    // Closing the window ends the recording and resumes the engine before close() returns, so
    // these checks need no wait. The grab itself does, as it comes later.
    view->close();
    EXPECT_FALSE(engine.isPaused());
    EXPECT_FALSE(row->isRecording());
    EXPECT_EQ(stored("keyboardShortcut"), "⌃ ⇧ T");
    ASSERT_TRUE(waitUntil([&] { return heldByUs(XK_t, ControlMask | ShiftMask); }));
    type({XK_Control_L, XK_Shift_L, XK_t}); // the reset binding runs
    EXPECT_TRUE(waitUntil([&] { return textModes == 1; }));
}

TEST_F(ShortcutsX11, TabOrderAndNames) {
    ShortcutsView* pane = openPane();
    pane->voiceModePicker()->setFocus();
    QList<QWidget*> order{pane->voiceModePicker()};
    for (int i = 0; i < 4; ++i) {
        type({XK_Tab});
        // Gives the focus up to a second to move. A Tab that moves nothing puts the same widget in
        // the list twice, and the comparison below then fails. The start widget and four Tabs make
        // the five entries expected.
        waitUntil([&] { return QApplication::focusWidget() != order.last(); }, 1s);
        order.append(QApplication::focusWidget());
    }
    EXPECT_EQ(order, (QList<QWidget*>{pane->voiceModePicker(), pane->textModeField()->recordButton(),
                                      pane->textModeField()->resetButton(), pane->referThisField()->recordButton(),
                                      pane->referThisField()->resetButton()}));
    for (QWidget* w : order)
        EXPECT_FALSE(w->accessibleName().isEmpty()) << w->metaObject()->className();
    EXPECT_EQ(pane->referThisField()->resetButton()->accessibleName(), "Reset Refer This to default");
}

namespace {

// The session variables of one desktop for as long as it lives.
class SessionVariables {
public:
    // Saves the four old values before it changes any of them. WAYLAND_DISPLAY is removed so that
    // a value from the machine's own session cannot contradict the type set here. The names are
    // kept as plain pointers, which is fine for string literals.
    SessionVariables(const char* type, const char* desktop) {
        for (const char* name : {"XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "WAYLAND_DISPLAY", "XDG_DATA_DIRS"})
            m_saved.emplace_back(name, qgetenv(name));
        qputenv("XDG_SESSION_TYPE", type);
        qputenv("XDG_CURRENT_DESKTOP", desktop);
        qunsetenv("WAYLAND_DISPLAY");
        // No portal back end of the machine's own: the desktop portal's shortcuts are offered only
        // where a test installs one.
        qputenv("XDG_DATA_DIRS", m_data.path().toLocal8Bit());
    }
    // A GNOME 48 portal back end, which offers global shortcuts.
    void installGnome48Portal() {
        // Portal descriptions are looked up below the data folders, and the constructor has
        // pointed XDG_DATA_DIRS at m_data. The Interfaces line is what makes this one offer
        // GlobalShortcuts. Call it before the pane opens.
        const QString folder = m_data.filePath(QStringLiteral("xdg-desktop-portal/portals"));
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile portal(folder + QStringLiteral("/gnome.portal"));
        ASSERT_TRUE(portal.open(QIODevice::WriteOnly));
        portal.write("[portal]\nDBusName=org.freedesktop.impl.portal.desktop.gnome\n"
                     "Interfaces=org.freedesktop.impl.portal.GlobalShortcuts;org.freedesktop.impl.portal.Screenshot;\n"
                     "UseIn=gnome\n");
    }
    // Vantiro's desktop entry, by which GNOME's portal names it.
    void installVantiroEntry() {
        const QString folder = m_data.filePath(QStringLiteral("applications"));
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile entry(folder + QStringLiteral("/com.vantiro.Vantiro.desktop"));
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nName=Vantiro\nExec=Vantiro\n");
    }
    ~SessionVariables() {
        // qgetenv() gives a null array for a variable that was not set and an empty one for a
        // variable set to nothing. Telling them apart restores both cases exactly.
        for (const auto& [name, value] : m_saved) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }

private:
    std::vector<std::pair<const char*, QByteArray>> m_saved;
    // Deleted after the destructor's body has run, so XDG_DATA_DIRS no longer points into the
    // folder when it goes.
    QTemporaryDir m_data;
};

// The switch that lets the hotkeys read the keyboard devices: shown only on GNOME under Wayland,
// off until turned on, stored under its key, and handed to the hotkeys at once.
TEST_F(ShortcutsX11, TheKeyboardDevicesSwitchIsOnlyOnGnomeWayland) {
    Defaults::setStandard(&defaults);
    // The standard defaults and the keyboard source are shared by the whole process. Undoing them
    // in a destructor also works when a failed assertion leaves the test early.
    struct Restore {
        Tapwire::KeyboardSource source = Tapwire::keyboardSource();
        ~Restore() {
            Tapwire::setKeyboardSource(source);
            Defaults::setStandard(nullptr);
        }
    } restore;
    for (const auto& [type, desktop] : {std::pair{"x11", "GNOME"}, std::pair{"wayland", "KDE"}}) {
        SessionVariables session(type, desktop);
        EXPECT_EQ(openPane()->keyboardDevicesSwitch(), nullptr) << type << " " << desktop;
        // Even with the setting stored as on, a session other than GNOME under Wayland does not
        // read the devices. It is removed again so that the next round starts without it.
        defaults.setValue(QString::fromLatin1(ShortcutsView::keyboardDevicesSetting), true);
        EXPECT_FALSE(ShortcutsView::readsKeyboardDevices(defaults)) << type << " " << desktop;
        defaults.remove(QString::fromLatin1(ShortcutsView::keyboardDevicesSetting));
    }
    {
        SessionVariables session("wayland", "GNOME");
        ShortcutsView* pane = openPane();
        QCheckBox* box = pane->keyboardDevicesSwitch();
        ASSERT_NE(box, nullptr);
        QStringList notes;
        for (const QLabel* label : pane->findChildren<QLabel*>())
            notes << label->text();
        EXPECT_EQ(notes.filter(QStringLiteral("shows no application the keys held")).size(), 1)
            << notes.join('\n').toStdString();
        EXPECT_FALSE(box->isChecked());
        EXPECT_TRUE(box->isVisible());
        EXPECT_EQ(box->text(), QString::fromUtf8(ShortcutsView::keyboardDevicesLabel));
        box->click();
        EXPECT_EQ(stored("Vantiro.ReadKeyboardDevices"), QStringLiteral("true"));
        EXPECT_TRUE(ShortcutsView::readsKeyboardDevices(defaults));
        EXPECT_EQ(Tapwire::keyboardSource(), Tapwire::KeyboardSource::keyboardDevices);
        // Turning the switch off stores "false" and does not remove the key. With no portal
        // installed in this session, off means the X11 source.
        box->click();
        EXPECT_EQ(stored("Vantiro.ReadKeyboardDevices"), QStringLiteral("false"));
        EXPECT_EQ(Tapwire::keyboardSource(), Tapwire::KeyboardSource::x11);
        // Stored on: the pane opens with it on.
        defaults.setValue(QString::fromLatin1(ShortcutsView::keyboardDevicesSetting), true);
        QCheckBox* again = openPane()->keyboardDevicesSwitch();
        ASSERT_NE(again, nullptr);
        EXPECT_TRUE(again->isChecked());
    }
    // GNOME 48: off, the voice key goes through the desktop portal's global shortcuts instead, and
    // the note says so; with no desktop entry of Vantiro's (a build run from its folder) GNOME would
    // bind nothing, so GNOME 43's note stands and off means X11.
    const struct {
        // Whether the desktop entry is installed decides the rest of a row: the note that must
        // appear exactly once, the one that must be absent, and the source in use after the switch
        // is turned off again.
        bool entry;
        const char* note;
        const char* notNote;
        Tapwire::KeyboardSource off;
    } gnome48[] = {
        {true, "through its global shortcuts", "shows no application the keys held",
         Tapwire::KeyboardSource::desktopPortal},
        {false, "shows no application the keys held", "through its global shortcuts", Tapwire::KeyboardSource::x11},
    };
    for (const auto& c : gnome48) {
        SCOPED_TRACE(c.entry ? "with the desktop entry" : "without the desktop entry");
        // A new object for each round brings an empty data folder, so the desktop entry of the
        // first round cannot be found in the second.
        SessionVariables session("wayland", "GNOME");
        session.installGnome48Portal();
        if (c.entry)
            session.installVantiroEntry();
        // Removes what the step before left stored, so the pane opens with the switch off and the
        // first click below turns it on.
        defaults.remove(QString::fromLatin1(ShortcutsView::keyboardDevicesSetting));
        ShortcutsView* pane = openPane();
        QCheckBox* box = pane->keyboardDevicesSwitch();
        ASSERT_NE(box, nullptr);
        QStringList notes;
        for (const QLabel* label : pane->findChildren<QLabel*>())
            notes << label->text();
        EXPECT_EQ(notes.filter(QString::fromUtf8(c.note)).size(), 1) << notes.join('\n').toStdString();
        EXPECT_TRUE(notes.filter(QString::fromUtf8(c.notNote)).isEmpty());
        box->click();
        EXPECT_EQ(Tapwire::keyboardSource(), Tapwire::KeyboardSource::keyboardDevices);
        box->click();
        EXPECT_EQ(Tapwire::keyboardSource(), c.off);
    }
}

} // namespace
