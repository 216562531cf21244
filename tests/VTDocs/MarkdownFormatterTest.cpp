#include "VTDocs/MarkdownFormatter.h"

#include <gtest/gtest.h>

using E = DocumentStructure::Element;
using T = DocumentStructure::ElementType;

namespace {

E el(T type, const char* content, QList<E> children = {}, QVariantMap attributes = {}) {
    return E(std::move(type), QString::fromUtf8(content), std::move(attributes), std::move(children));
}

// Both ways of writing: from a tree that stays, and from one let go as it is written.
QString fmt(QList<E> roots) {
    const DocumentStructure structure(std::move(roots), {{"title", "x"}});
    const QString kept = MarkdownFormatter::format(structure);
    EXPECT_EQ(MarkdownFormatter::format(DocumentStructure(structure)).toStdString(), kept.toStdString());
    return kept;
}

} // namespace

TEST(MarkdownFormatter, RendersEveryElementType) {
    const struct {
        const char* name;
        QList<E> roots;
        const char* expected;
    } cases[] = {
        {"empty document", {}, ""},
        {"heading", {el(T::heading(2), "  Title \n")}, "\n## Title\n\n\n"},
        // Levels past the usual ones keep their level.
        {"deep heading", {el(T::heading(12), "Deep")}, "\n############ Deep\n\n\n"},
        {"heading of no level", {el(T::heading(0), "None")}, "\n None\n\n\n"},
        {"paragraph trimmed", {el(T::paragraph(), "\n  Some text. \t")}, "Some text.\n\n\n"},
        {"empty paragraph writes nothing", {el(T::paragraph(), "  \n"), el(T::paragraph(), "B")}, "B\n\n\n"},
        {"paragraph of inline runs",
         {el(T::paragraph(), "ignored",
             {el(T::text(), "Plain "), el(T::bold(), "bold"), el(T::text(), ", "), el(T::italic(), "it"),
              el(T::text(), " "), el(T::inlineCode(), "x()"), el(T::text(), " "),
              el(T::link(), "site", {}, {{"href", "https://e.test/a"}})})},
         "Plain **bold**, *it* `x()` [site](https://e.test/a)\n\n\n"},
        {"children that render empty",
         {el(T::paragraph(), "x", {el(T::text(), "")}), el(T::paragraph(), "B")},
         "\n\nB\n\n\n"},
        {"link without text href", {el(T::link(), "l", {}, {{"href", 5}})}, "[l]()\n\n"},
        {"unordered list",
         {el(T::list(false), "", {el(T::listItem(), " one "), el(T::listItem(), "two")})},
         "* one\n* two\n\n\n"},
        {"ordered list", {el(T::list(true), "", {el(T::listItem(), "a"), el(T::listItem(), "b")})}, "1. a\n2. b\n\n\n"},
        {"empty list", {el(T::list(true), ""), el(T::paragraph(), "after")}, "\nafter\n\n\n"},
        {"item with two paragraphs",
         {el(T::list(false), "", {el(T::listItem(), "", {el(T::paragraph(), "First"), el(T::paragraph(), "Second")})})},
         "* First\n    Second\n\n\n"},
        {"nested list indents by level",
         {el(T::list(false), "",
             {el(T::listItem(), "",
                 {el(T::paragraph(), "outer"), el(T::list(true), "", {el(T::listItem(), "inner")})})})},
         "* outer\n      1. inner\n\n\n"},
        {"two lists in a row",
         {el(T::list(true), "", {el(T::listItem(), "n")}), el(T::list(false), "", {el(T::listItem(), "b")})},
         "1. n\n\n* b\n\n\n"},
        {"code block with language",
         {el(T::codeBlock(QStringLiteral("swift")), "\n let x = 1\n")},
         "\n```swift\nlet x = 1\n```\n\n\n"},
        {"code block without language", {el(T::codeBlock(std::nullopt), "a")}, "\n```\na\n```\n\n\n"},
        {"image", {el(T::image(), "", {}, {{"alt", "A cat"}, {"src", "cat.png"}})}, "![A cat](cat.png)\n\n\n"},
        {"image with missing attributes", {el(T::image(), "", {}, {{"alt", 3}})}, "![]()\n\n\n"},
        {"row and cell outside a table",
         {el(T::tableRow(), " r "), el(T::tableCell(), ""), el(T::tableCell(), "c")},
         "r \n\nc\n\n\n"},
        {"block quote of content", {el(T::blockquote(), " one\n\ntwo ")}, "\n> one\n> \n> two\n\n\n"},
        {"block quote of children",
         {el(T::blockquote(), "x", {el(T::paragraph(), "p1"), el(T::text(), "t2")})},
         "\n> p1\n> t2\n\n\n"},
        {"plain rule", {el(T::horizontalRule(), "ignored")}, "\n---\n\n\n"},
        {"page delimiter",
         {el(T::horizontalRule(), "Page 3", {}, {{"isPageDelimiter", true}, {"pageNumber", 3}})},
         "\n---Page 3---\n\n\n"},
        {"page delimiter without number",
         {el(T::horizontalRule(), "Page 9", {}, {{"isPageDelimiter", true}})},
         "\n---Page 0---\n\n\n"},
        {"page delimiter with a text number",
         {el(T::horizontalRule(), "", {}, {{"isPageDelimiter", true}, {"pageNumber", "4"}})},
         "\n---Page 0---\n\n\n"},
        {"page delimiter flag as text is no delimiter",
         {el(T::horizontalRule(), "Page 1", {}, {{"isPageDelimiter", "true"}, {"pageNumber", 1}})},
         "\n---\n\n\n"},
        {"slide delimiter",
         {el(T::horizontalRule(), "Slide 3", {}, {{"isSlideDelimiter", true}, {"slideNumber", 3}})},
         "\n---Slide 3---\n\n\n"},
        {"slide wins over page",
         {el(T::horizontalRule(), "Slide 1", {}, {{"isSlideDelimiter", true}, {"isPageDelimiter", true}})},
         "\n---Slide 1---\n\n\n"},
        {"sheet delimiter",
         {el(T::horizontalRule(), "S", {}, {{"isSheetDelimiter", true}, {"sheetName", "Q1"}})},
         "\n---Q1---\n\n\n"},
        {"sheet delimiter without name",
         {el(T::horizontalRule(), "Sheet A", {}, {{"isSheetDelimiter", true}})},
         "\n---Sheet A---\n\n\n"},
        {"top-level inline runs",
         {el(T::bold(), "b"), el(T::text(), " and "), el(T::inlineCode(), "c")},
         "**b** and `c`\n\n"},
        {"runs of blank lines even out",
         {el(T::paragraph(), "A"), el(T::text(), "\n\n\n\n\n"), el(T::paragraph(), "B")},
         "A\n\nB\n\n\n"},
        {"spaces around the whole text go", {el(T::text(), "  \t words \t ")}, "words \t \n\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fmt(c.roots).toStdString(), std::string(c.expected)) << c.name;
}

TEST(MarkdownFormatter, WritesPipeTables) {
    const E table = el(
        T::table(), "",
        {el(T::tableRow(), "", {el(T::tableCell(), "Name"), el(T::tableCell(), "a|b\nc"), el(T::tableCell(), " Qty ")}),
         el(T::text(), "not a row"),
         el(T::tableRow(), "", {el(T::tableCell(), "  "), el(T::paragraph(), "not a cell")}),
         el(T::tableRow(), "",
            {el(T::tableCell(), "x",
                {el(T::bold(), "b"), el(T::italic(), "i"), el(T::inlineCode(), "c"),
                 el(T::link(), "l", {}, {{"href", "u|v"}})}),
             el(T::tableCell(), "", {el(T::text(), "two\nlines")})})},
        {{"hasHeaders", false}});
    EXPECT_EQ(fmt({table}).toStdString(), "\n| Name | a\\|b<br>c | Qty |\n"
                                          "| --- | --- | --- |\n"
                                          "|  |  |  |\n"
                                          "| x **b***i*`c`[l](u\\|v) | two<br>lines |  |\n\n\n");

    // A short row is padded; no rows, or rows without cells, write nothing but the line feeds.
    const E uneven =
        el(T::table(), "",
           {el(T::tableRow(), "", {el(T::tableCell(), "a")}),
            el(T::tableRow(), "", {el(T::tableCell(), "1"), el(T::tableCell(), "2"), el(T::tableCell(), "3")})});
    EXPECT_EQ(fmt({uneven}).toStdString(), "\n| a |  |  |\n| --- | --- | --- |\n| 1 | 2 | 3 |\n\n\n");
    EXPECT_EQ(fmt({el(T::table(), ""), el(T::paragraph(), "after")}).toStdString(), "\n\nafter\n\n\n");
    EXPECT_EQ(fmt({el(T::table(), "", {el(T::tableRow(), "")}), el(T::paragraph(), "z")}).toStdString(), "\n\nz\n\n\n");
}

// Short rows are filled to the widest row's width while that adds at most 65,536 empty cells or 16
// per cell of the table; past that (one wide row over many short ones) they end where their cells
// do, so that the Markdown does not grow as rows times columns. The first row is always filled.
TEST(MarkdownFormatter, ShortRowsAreFilledWithinABound) {
    const struct {
        int columns, shortRows;
        bool filled;
    } cases[] = {
        {100, 600, true},  // 59,499 empty cells
        {100, 700, false}, // 69,399
        {300, 300, false}, // 89,999
        {20, 10000, true}, // 95,019, but under 16 per cell of the table's 105,021
        {3, 1, true},
    };
    for (const auto& c : cases) {
        QList<E> wide;
        for (int i = 0; i < c.columns; ++i)
            wide.append(el(T::tableCell(), "h"));
        QList<E> rows{el(T::tableRow(), "", wide)};
        const E shortRow = el(T::tableRow(), "", {el(T::tableCell(), "b")});
        // A short first row: it is filled whatever the rest.
        rows.prepend(shortRow);
        for (int i = 0; i < c.shortRows; ++i)
            rows.append(c.columns == 20 && i % 2 ? el(T::tableRow(), "", wide) : shortRow);
        const QStringList lines = fmt({el(T::table(), "", rows)}).split(u'\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), c.shortRows + 3) << c.columns;
        const QString filled =
            QStringLiteral("| b") + QStringLiteral(" | ").repeated(c.columns - 1) + QStringLiteral(" |");
        EXPECT_EQ(lines[0], filled) << c.columns;
        EXPECT_EQ(lines[1].count(QStringLiteral("---")), c.columns) << c.columns;
        EXPECT_EQ(lines[2].count(u'h'), c.columns) << c.columns;
        EXPECT_EQ(lines[3], c.filled ? filled : QStringLiteral("| b |")) << c.columns;
    }
}

TEST(MarkdownFormatter, DocumentOfPagesAndSlides) {
    auto page = [](int n) {
        return el(T::horizontalRule(), "Page", {}, {{"isPageDelimiter", true}, {"pageNumber", n}});
    };
    EXPECT_EQ(fmt({page(1), el(T::heading(1), "Intro"), el(T::paragraph(), "Text one."), page(2),
                   el(T::list(false), "", {el(T::listItem(), "point")})})
                  .toStdString(),
              "\n---Page 1---\n\n# Intro\n\nText one.\n\n---Page 2---\n\n* point\n\n\n");
}
