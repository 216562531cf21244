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

class PasteBackTest : public ::testing::Test {
protected:
    FakePasteboard pasteboard;
    FakeFrontWindow frontWindow;
    FakeMenuProbe menuProbe;
    FakeKeySynth keys;
    PasteBack paste{{pasteboard, frontWindow, menuProbe, keys}};
};

} // namespace

TEST_F(PasteBackTest, TheAnswerIsWrittenAsRichAndPlainTextAndMarkedAsOurs) {
    const int count = paste.putOnPasteboard(QStringLiteral("a *b* <c>"));
    EXPECT_EQ(count, pasteboard.changeCount());
    EXPECT_EQ(pasteboard.lastAnswerChangeCount, count);
    EXPECT_EQ(pasteboard.string(), QStringLiteral("a *b* <c>"));
    EXPECT_TRUE(QString::fromUtf8(pasteboard.data(QStringLiteral("text/html"))).contains(QStringLiteral("<em>b</em>")));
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
        frontWindow.front = testsupport::frontApplication(QStringLiteral("Other"), 11, 101);
        std::optional<FrontApplication> target;
        if (*c.app)
            target = testsupport::frontApplication(QString::fromLatin1(c.app), 10, 100);
        EXPECT_EQ(testsupport::runTask(paste.pasteInto(target, QStringLiteral("answer"))), c.pasted);
        ASSERT_EQ(keys.sent.size(), c.pasted ? 1 : 0);
        if (c.pasted) {
            EXPECT_EQ(keys.sent[0].shortcut, KeySynth::Shortcut::paste);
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
    menuProbe.menuBars.insert(
        21, FakeMenuProbe::bar({FakeMenuProbe::item(
                QStringLiteral("Edit"), true,
                {FakeMenuProbe::item(QStringLiteral("Copy"), false, {}, QStringLiteral("Ctrl+C"))})}));
    EXPECT_FALSE(testsupport::runTask(paste.isMenuItemEnabled(QStringLiteral("Copy"))));
    EXPECT_EQ(menuProbe.asked, QList<qint64>{21});
}

TEST(PasteBackMenus, TheFirstStandardAcceleratorWins) {
    using Item = FakeMenuProbe;
    const MenuElement bar = Item::bar(
        {Item::item(QStringLiteral("Edit"), true,
                    {Item::item(QStringLiteral("Copy old"), true, {}, QStringLiteral("Ctrl+INS")),
                     Item::item(QStringLiteral("Copy"), true, {}, QStringLiteral("Ctrl+C")),
                     Item::item(QStringLiteral("Paste terminal"), true, {}, QStringLiteral("Ctrl+Shift+V"))})});
    EXPECT_EQ(PasteBack::findMenuItem(QStringLiteral("Copy"), bar)->title, QStringLiteral("Copy"));
    EXPECT_EQ(PasteBack::findMenuItem(QStringLiteral("Paste"), bar)->title, QStringLiteral("Paste terminal"));
    EXPECT_EQ(PasteBack::findMenuItem(QStringLiteral("Copy old"), bar)->shortcut, QStringLiteral("Ctrl+INS"));
    EXPECT_FALSE(PasteBack::findMenuItem(QStringLiteral("Cut"), bar));
}
