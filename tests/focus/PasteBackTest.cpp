// Paste-back on its own: the answer written for every kind of application, the keystroke sent only
// to the window it is for, and the terminals' own rules for their Edit menu.
#include "focus/PasteBack.h"

#include "FakeFrontWindow.h"
#include "FakeKeySynth.h"
#include "FakeMenuProbe.h"
#include "FakePasteboard.h"
#include "ServiceFakes.h"

#include "RunTask.h"

#include <gtest/gtest.h>

namespace {

// Googletest builds a new fixture for each test, but the rows of a table inside one test share it.
// The loops therefore reset the fakes whose leftovers would change the next row.
class PasteBackTest : public ::testing::Test {
protected:
    FakePasteboard pasteboard;
    FakeFrontWindow frontWindow;
    FakeMenuProbe menuProbe;
    FakeKeySynth keys;
    // Declared last because it works on the four fakes above: members are built in order of
    // declaration and destroyed in reverse, so the fakes exist before it and outlive it. It must
    // see them by reference, as the tests change and read them after this line.
    PasteBack paste{{pasteboard, frontWindow, menuProbe, keys}};
};

} // namespace

TEST_F(PasteBackTest, TheAnswerIsWrittenAsRichAndPlainTextAndMarkedAsOurs) {
    const int count = paste.putOnPasteboard(QStringLiteral("a *b* <c>"));
    // The returned count, the pasteboard's own and the one recorded for the last answer must
    // agree, so that the mark belongs to this very write.
    EXPECT_EQ(count, pasteboard.changeCount());
    EXPECT_EQ(pasteboard.lastAnswerChangeCount, count);
    // The plain form keeps the Markdown source untouched, asterisks included; the HTML form
    // carries the rendered emphasis.
    EXPECT_EQ(pasteboard.string(), QStringLiteral("a *b* <c>"));
    EXPECT_TRUE(QString::fromUtf8(pasteboard.data(QStringLiteral("text/html"))).contains(QStringLiteral("<em>b</em>")));
    // Writing the answer is separate from pasting it and sends no key.
    EXPECT_TRUE(keys.sent.isEmpty());
}

TEST_F(PasteBackTest, TheKeystrokeGoesOnlyToTheTargetOnceItIsInFront) {
    struct Case {
        const char* name;
        const char* app; // the target's class; empty: no target
        bool activatable;
        bool pasted;
        QString primary; // what PRIMARY holds afterwards
    };
    // A window that fails to come forward gets no keystroke, since the keys would land in the
    // window in front instead. Without a target there is nothing to bring forward and the front
    // window takes the paste. For URxvt the answer must also be in PRIMARY, because that is what
    // it pastes from.
    const Case cases[] = {
        {"an editor brought back", "Editor", true, true, QString()},
        {"a window that stays behind", "Editor", false, false, QString()},
        {"no target: the front one", "", true, true, QString()},
        {"a terminal that pastes PRIMARY", "URxvt", true, true, QStringLiteral("answer")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keys.sent.clear();
        pasteboard.selection.clear();
        frontWindow.activatable = c.activatable;
        // Each row starts with a different window in front (11, 101) from the target (10, 100), so
        // a paste into the target needs an activation first.
        frontWindow.front = testsupport::frontApplication(QStringLiteral("Other"), 11, 101);
        std::optional<FrontApplication> target;
        if (*c.app)
            target = testsupport::frontApplication(QString::fromLatin1(c.app), 10, 100);
        EXPECT_EQ(testsupport::runTask(paste.pasteInto(target, QStringLiteral("answer"))), c.pasted);
        // Fatal on a mismatch, because sent[0] is read next.
        ASSERT_EQ(keys.sent.size(), c.pasted ? 1 : 0);
        if (c.pasted) {
            EXPECT_EQ(keys.sent[0].shortcut, KeySynth::Shortcut::paste);
            // The keystroke carries the target it is meant for; in the row without one, this
            // compares with an empty optional.
            EXPECT_EQ(keys.sent[0].target, target);
        }
        EXPECT_EQ(pasteboard.selection, c.primary);
    }
}

TEST_F(PasteBackTest, TerminalsAnswerForTheirEditMenuWithoutItBeingRead) {
    struct Case {
        const char* app;
        const char* title;
        bool enabled;
    };
    // No menu bar is set up for these applications, so the answer has to come from their class
    // alone.
    const Case cases[] = {
        {"URxvt", "Copy", true},
        {"URxvt", "Paste", true},
        {"gnome-terminal-server", "Copy", true},
        {"gnome-terminal-server", "Paste", true},
    };
    for (const Case& c : cases) {
        frontWindow.front = testsupport::frontApplication(QString::fromLatin1(c.app), 20);
        EXPECT_EQ(testsupport::runTask(paste.isMenuItemEnabled(QString::fromLatin1(c.title))), c.enabled)
            << c.app << " " << c.title;
    }
    EXPECT_TRUE(menuProbe.asked.isEmpty());
    // Any other application's menu is read.
    frontWindow.front = testsupport::frontApplication(QStringLiteral("Writer"), 21);
    // Filed under 21, the same id as the front application, with Copy disabled so that the menu's
    // answer differs from the terminals'.
    menuProbe.menuBars.insert(
        21, FakeMenuProbe::bar({FakeMenuProbe::item(
                QStringLiteral("Edit"), true,
                {FakeMenuProbe::item(QStringLiteral("Copy"), false, {}, QStringLiteral("Ctrl+C"))})}));
    EXPECT_FALSE(testsupport::runTask(paste.isMenuItemEnabled(QStringLiteral("Copy"))));
    // The list was still empty after the loop, so this one entry comes from the Writer query.
    EXPECT_EQ(menuProbe.asked, QList<qint64>{21});
}

TEST(PasteBackMenus, TheFirstStandardAcceleratorWins) {
    using Item = FakeMenuProbe;
    // "Copy old" stands before "Copy" to show that position alone does not decide: its Ctrl+INS is
    // not taken for the Copy command, and the search goes on to Ctrl+C.
    const MenuElement bar = Item::bar(
        {Item::item(QStringLiteral("Edit"), true,
                    {Item::item(QStringLiteral("Copy old"), true, {}, QStringLiteral("Ctrl+INS")),
                     Item::item(QStringLiteral("Copy"), true, {}, QStringLiteral("Ctrl+C")),
                     Item::item(QStringLiteral("Paste terminal"), true, {}, QStringLiteral("Ctrl+Shift+V"))})});
    EXPECT_EQ(PasteBack::findMenuItem(QStringLiteral("Copy"), bar)->title, QStringLiteral("Copy"));
    // No item is titled just "Paste", so the match comes from the accelerator, here the terminal
    // form Ctrl+Shift+V.
    EXPECT_EQ(PasteBack::findMenuItem(QStringLiteral("Paste"), bar)->title, QStringLiteral("Paste terminal"));
    // "Copy old" can still be found when asked for by its own title.
    EXPECT_EQ(PasteBack::findMenuItem(QStringLiteral("Copy old"), bar)->shortcut, QStringLiteral("Ctrl+INS"));
    EXPECT_FALSE(PasteBack::findMenuItem(QStringLiteral("Cut"), bar));
}

// A window that says nothing about itself (a Wayland window under GNOME): what has the focus
// there, as the accessibility tree shows it, picks the keystroke; without it nothing is sent.
TEST_F(PasteBackTest, AnUnknownWindowGetsTheKeystrokeOfWhatHasItsFocusOrNone) {
    struct Case {
        const char* name;
        std::optional<FocusedElement> focused;
        // True puts a named window in front although the paste was asked for an unknown one.
        bool x11WindowInFront;
        std::optional<PasteMethod> method; // none: nothing sent
    };
    using Role = FocusedElement::Role;
    // The role is looked at before editability: a terminal gets Ctrl+Shift+V whether or not it
    // reports itself editable, and even under a name such as termx. Anything else must be editable
    // to get Ctrl+V. In the last row the focused field would qualify, but the window in front is
    // no longer the unknown one, so nothing is sent.
    const Case cases[] = {
        {"lxterminal", FocusedElement{Role::terminal, false, 7, QStringLiteral("lxterminal")}, false,
         PasteMethod::controlShiftV},
        {"gnome-terminal", FocusedElement{Role::terminal, true, 7, QStringLiteral("gnome-terminal-server")}, false,
         PasteMethod::controlShiftV},
        {"a terminal the table does not know", FocusedElement{Role::terminal, false, 7, QStringLiteral("termx")}, false,
         PasteMethod::controlShiftV},
        {"a text field", FocusedElement{Role::other, true, 7, QStringLiteral("gedit")}, false, PasteMethod::controlV},
        {"a document view", FocusedElement{Role::other, false, 7, QStringLiteral("evince")}, false, std::nullopt},
        {"no accessibility tree", std::nullopt, false, std::nullopt},
        {"an X11 window came in front since", FocusedElement{Role::other, true, 7, QStringLiteral("gedit")}, true,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keys.sent.clear();
        menuProbe.focused.clear();
        // Filed under 0, not under the element's own 7, because an unknown window offers no
        // process id to look up. Without an entry the fake stands for a missing accessibility
        // tree.
        if (c.focused)
            menuProbe.focused.insert(0, *c.focused);
        const FrontApplication unknown;
        frontWindow.front =
            c.x11WindowInFront ? testsupport::frontApplication(QStringLiteral("Other"), 11, 101) : unknown;
        // The result is true exactly when a method was found and the keystroke sent.
        EXPECT_EQ(testsupport::runTask(paste.pasteInto(unknown, QStringLiteral("answer"))), c.method.has_value());
        ASSERT_EQ(keys.sent.size(), c.method ? 1 : 0);
        if (c.method) {
            EXPECT_EQ(keys.sent[0].method, *c.method);
        }
        EXPECT_TRUE(frontWindow.activationRequests.isEmpty()); // nothing to name it by
    }
}

TEST_F(PasteBackTest, APasteThatCannotLandIsNotSentOrNotCounted) {
    const FrontApplication urxvt = testsupport::frontApplication(QStringLiteral("URxvt"), 10, 100);
    const FrontApplication editor = testsupport::frontApplication(QStringLiteral("Editor"), 12, 102);
    struct Case {
        const char* name;
        FrontApplication target;
        QString answer;
        // Whether the fake target fetches the pasteboard after the keystroke.
        bool taken;
        bool pasted;
        // Kept apart from the result because a keystroke can be sent and the paste still fail, as
        // in the last row: one keystroke, result false.
        int keystrokes;
    };
    // The check on control characters comes before the keystroke and concerns urxvt: its two-line
    // answer gives 0 keystrokes, while the same text in the editor gives 1.
    const Case cases[] = {
        // rxvt-unicode would stop at "Pasting 1 control characters, continue? (y/n)" and take the
        // keys typed after it.
        {"urxvt, two lines", urxvt, QStringLiteral("line one\nline two"), true, false, 0},
        {"urxvt, a tab", urxvt, QStringLiteral("a\tb"), true, false, 0},
        {"urxvt, one line", urxvt, QStringLiteral("one line"), true, true, 1},
        {"an editor, two lines", editor, QStringLiteral("line one\nline two"), true, true, 1},
        {"a target that never asks for the paste", editor, QStringLiteral("answer"), false, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keys.sent.clear();
        keys.pasteTaken = c.taken;
        // The target is already in front, so a failure here cannot come from activation.
        frontWindow.front = c.target;
        EXPECT_EQ(testsupport::runTask(paste.pasteInto(c.target, c.answer)), c.pasted);
        EXPECT_EQ(keys.sent.size(), c.keystrokes);
    }
}

// Whether a paste can land is what the focused object says, where the tree shows one: a document
// view takes none whatever its menus offer.
TEST_F(PasteBackTest, ThePasteItemIsWhatTheFocusedObjectTakes) {
    using Role = FocusedElement::Role;
    struct Case {
        const char* name;
        bool unknownWindow;
        std::optional<FocusedElement> focused;
        // False builds an Edit menu with Paste disabled; true builds no menu bar at all.
        bool menuPasteEnabled;
        bool enabled;
    };
    // The focused object decides first, and a terminal takes a paste even if it is not editable.
    // Without one, the menu of a known application decides, and with no menu bar either the answer
    // is yes. An unknown window without a tree gives no, since nothing tells which keystroke would
    // suit it.
    const Case cases[] = {
        {"an editable field", false, FocusedElement{Role::other, true, 30, QStringLiteral("a")}, true, true},
        {"a read-only document view", false, FocusedElement{Role::other, false, 30, QStringLiteral("a")}, true, false},
        {"a terminal widget", false, FocusedElement{Role::terminal, false, 30, QStringLiteral("a")}, true, true},
        {"no tree: the menu says", false, std::nullopt, false, false},
        {"no tree and no menu bar", false, std::nullopt, true, true},
        {"an unknown window without a tree", true, std::nullopt, true, false},
        {"an unknown window's text field", true, FocusedElement{Role::other, true, 30, QStringLiteral("a")}, true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        menuProbe.focused.clear();
        menuProbe.menuBars.clear();
        if (c.unknownWindow) {
            frontWindow.front = FrontApplication{};
        } else {
            frontWindow.front = testsupport::frontApplication(QStringLiteral("Viewer"), 30);
            if (!c.menuPasteEnabled)
                menuProbe.menuBars.insert(
                    30, FakeMenuProbe::bar({FakeMenuProbe::item(
                            QStringLiteral("Edit"), true,
                            {FakeMenuProbe::item(QStringLiteral("Paste"), false, {}, QStringLiteral("Ctrl+V"))})}));
        }
        // The key must match the window in front: 30 for the viewer, 0 for a window without a
        // process id.
        if (c.focused)
            menuProbe.focused.insert(c.unknownWindow ? 0 : 30, *c.focused);
        EXPECT_EQ(testsupport::runTask(paste.isMenuItemEnabled(QStringLiteral("Paste"))), c.enabled);
    }
}

// After a paste, the window pasted into is asked whether it takes text, whatever has come to the
// front since.
TEST_F(PasteBackTest, ThePasteItemOfANamedApplicationIsReadFromItNotFromTheFront) {
    using Role = FocusedElement::Role;
    struct Case {
        const char* name;
        bool targetEditable;
        bool frontEditable;
        bool named; // the target is named to the probe
        bool enabled;
    };
    // Target and front always differ in editability, so reading the wrong one flips the result.
    // The first and third rows have the same focus and differ just in naming the target: named
    // gives true, unnamed gives false.
    const Case cases[] = {
        {"an editor asked behind a viewer", true, false, true, true},
        {"a viewer asked behind an editor", false, true, true, false},
        {"unnamed: the front viewer says", true, false, false, false},
        {"unnamed: the front editor says", false, true, false, true},
    };
    const FrontApplication target = testsupport::frontApplication(QStringLiteral("Target"), 40, 400);
    const FrontApplication front = testsupport::frontApplication(QStringLiteral("Front"), 41, 401);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        menuProbe.focused.clear();
        // Both applications have an entry in every row, so a wrong lookup finds an answer and
        // shows up as a wrong value, not as a missing tree.
        menuProbe.focused.insert(40, FocusedElement{Role::other, c.targetEditable, 40, QStringLiteral("t")});
        menuProbe.focused.insert(41, FocusedElement{Role::other, c.frontEditable, 41, QStringLiteral("f")});
        frontWindow.front = front;
        // An empty optional makes the query fall back to the window in front.
        const std::optional<FrontApplication> of = c.named ? std::optional(target) : std::nullopt;
        EXPECT_EQ(testsupport::runTask(paste.isMenuItemEnabled(QStringLiteral("Paste"), of)), c.enabled);
    }
}
