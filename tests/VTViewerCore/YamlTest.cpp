/*
 * Checks the YAML support in both directions. The flashcard tests write cards with toYAML, compare
 * the text itself, then read it back through ContentType::from and compare the cards. The reader
 * tests call YamlReader::parseDocument directly: aliases must point to the very node they name, a
 * document whose expansion is too large must end in a YamlError, and a syntax error must say on
 * which line it lies.
 */
#include "VTViewerCore/Yaml.h"
#include "VTViewerCore/ContentType.h"
#include "VTViewerCore/Flashcard.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace {

TEST(FlashcardYaml, WritesABlockSequenceOfFrontAndBack) {
    EXPECT_EQ(toYAML({Flashcard("Capital of France?", "Paris"), Flashcard("Capital of Peru?", "Lima")}),
              QStringLiteral("- front: Capital of France?\n  back: Paris\n- front: Capital of Peru?\n  back: Lima\n"));
}

TEST(FlashcardYaml, TextsReadBackExactly) {
    const QList<Flashcard> cards{Flashcard("42", "true"),
                                 Flashcard("", "null"),
                                 Flashcard("a: b", "- item"),
                                 Flashcard("two\nlines\n", "  padded  "),
                                 Flashcard("'quoted' \"x\"", "# not a comment"),
                                 Flashcard("ünïcödé ✓", "0x1F")};
    const QString yaml = toYAML(cards);
    const ContentType back = ContentType::from(yaml, ViewerType::Kind::flashcardsData);
    // Stops the test before flashcardSet() is dereferenced on content that was recognised as
    // something else; the size check below guards the indexing in the loop in the same way.
    ASSERT_EQ(back.kind(), ContentType::Kind::flashcards) << yaml.toStdString();
    const auto& read = back.flashcardSet()->flashcards();
    ASSERT_EQ(read.size(), cards.size());
    for (qsizetype i = 0; i < cards.size(); ++i) {
        EXPECT_EQ(read[i].front(), cards[i].front()) << yaml.toStdString();
        EXPECT_EQ(read[i].back(), cards[i].back()) << yaml.toStdString();
    }
    // Texts that would read as another type are quoted for other YAML readers too.
    EXPECT_TRUE(yaml.contains(QStringLiteral("- front: '42'\n  back: 'true'\n")));
}

TEST(YamlReader, AliasesShareTheirNodeAndCountAsExpanded) {
    const YamlNodePtr root = YamlReader::parseDocument("base: &b [x, y, z]\ncopies: [*b, *b, *b]\n");
    ASSERT_TRUE(root->isMapping());
    const YamlNodePtr copies = root->value("copies");
    ASSERT_TRUE(copies && copies->isSequence());
    EXPECT_EQ(copies->items()[0].get(), root->value("base").get());
    // The outer sequence counts as 1, and each of the three aliases counts its whole target again:
    // one sequence plus x, y and z, so 4. That makes 13.
    EXPECT_EQ(copies->expandedNodes(), 1u + 3u * 4u);
}

TEST(YamlReader, ExpansionBeyondTheBoundsFails) {
    // Ten levels of ten aliases: small text, ten billion nodes once expanded.
    QByteArray text = "l0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
    // Each level names the one before it ten times, so l1 stands for 100 scalars, l2 for 1,000 and
    // l9 for 10^10.
    for (int level = 1; level <= 9; ++level) {
        const QByteArray prev = "*l" + QByteArray::number(level - 1);
        text += "l" + QByteArray::number(level) + ": &l" + QByteArray::number(level) + " [";
        for (int i = 0; i < 10; ++i)
            text += (i ? ", " : "") + prev;
        text += "]\n";
    }
    try {
        YamlReader::parseDocument(text);
        FAIL() << "expected a YamlError";
    } catch (const YamlError& error) {
        EXPECT_EQ(error.description(), QStringLiteral("the YAML document expands beyond the allowed size"));
    }
    // A long scalar repeated through aliases counts by its bytes.
    QByteArray wide = "big: &big " + QByteArray(1 << 20, 'a') + "\nrefs: [";
    // 80 references to a scalar of 1 << 20 bytes stand for 80 MiB but add only 80 scalar nodes, so
    // a bound on the node count alone would not catch this.
    for (int i = 0; i < 80; ++i)
        wide += (i ? ", " : "") + QByteArray("*big");
    EXPECT_THROW(YamlReader::parseDocument(wide + "]\n"), YamlError);
}

TEST(YamlReader, ParserErrorsNameTheirPlace) {
    try {
        // The flow sequence opened on the second line is never closed.
        YamlReader::parseDocument("- a\n- [b\n");
        FAIL() << "expected a YamlError";
    } catch (const YamlError& error) {
        EXPECT_TRUE(error.description().contains(QStringLiteral("line "))) << error.description().toStdString();
    }
}

} // namespace
