/*
 * Tests a limiter attached to a text field or editor that cuts the text after a change and keeps a
 * counter such as "3/3". It counts either words or graphemes, and attaching it leaves the existing
 * text alone.
 */
#include "common/TextLimitModifier.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace {
// Numbered words show which ones were kept: wordsText(3) is "w1 w2 w3".
QString wordsText(int n) {
    QStringList w;
    for (int i = 1; i <= n; ++i)
        w << QStringLiteral("w%1").arg(i);
    return w.join(' ');
}
} // namespace

TEST(TextLimitModifier, WordModeCutsAtTheNextWordAndKeepsTrailingSpace) {
    QLineEdit field;
    TextLimitModifier limit(&field, 3, true, true);
    field.setText("a b c ");
    EXPECT_EQ(field.text(), "a b c ");
    EXPECT_EQ(limit.counterText(), "3/3");
    field.setFocus();
    field.end(false);
    QTest::keyClick(&field, Qt::Key_D);
    EXPECT_EQ(field.text(), "a b c");
    // Runs of spaces shrink to one, but a line break does not separate words here: "a", "b\nc" and
    // "d" are the three that stay.
    field.setText("  a   b\nc  d e");
    EXPECT_EQ(field.text(), "a b\nc d");
    EXPECT_EQ(limit.counter()->text(), "3/3");
}

TEST(TextLimitModifier, EditorCutsPastedTextsToFiftyWords) {
    QPlainTextEdit editor;
    TextLimitModifier limit(&editor, 50, true, true);
    editor.insertPlainText(wordsText(60));
    EXPECT_EQ(editor.toPlainText(), wordsText(50));
    EXPECT_EQ(limit.counter()->text(), "50/50");
}

TEST(TextLimitModifier, CharacterModeCountsGraphemes) {
    QLineEdit field;
    TextLimitModifier limit(&field, 10, false, false);
    EXPECT_EQ(limit.counter(), nullptr);
    field.setText("abcdefghijklmno");
    EXPECT_EQ(field.text(), "abcdefghij");
    // The accented e takes two code units, so ten graphemes are 2 + 9 = 11 units and the emoji is
    // cut.
    const QString accented = QStringLiteral("e\u0301") + QString("123456789") + QStringLiteral("\U0001F600");
    field.setText(accented);
    EXPECT_EQ(field.text(), accented.left(11)); // ten graphemes: the accented e counts once
    EXPECT_EQ(limit.counterText(), "10/10");
}

TEST(TextLimitModifier, TextAlreadyOverTheLimitStaysUntilItChanges) {
    QPlainTextEdit editor;
    editor.setPlainText(wordsText(60));
    TextLimitModifier limit(&editor, 50, true, true);
    EXPECT_EQ(editor.toPlainText(), wordsText(60));
    EXPECT_EQ(limit.counter()->text(), "60/50");
    editor.moveCursor(QTextCursor::End);
    editor.insertPlainText("x");
    EXPECT_EQ(editor.toPlainText(), wordsText(50));
}
