#include "DocsTestSupport.h"
#include "PackageSupport.h"
#include "RunTask.h"

#include "VTDocs/MarkdownFormatter.h"
#include "VTDocs/VTDocs.h"
#include "VTDocs/XLSXConverter.h"
#include "VTDocs/XLSXReader.h"

#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <clocale>

using testsupport::runTask;

namespace {

QByteArray sheetXML(const QByteArray& rows) {
    return R"(<?xml version="1.0"?><worksheet xmlns="s"><sheetData>)" + rows + "</sheetData></worksheet>";
}

} // namespace

TEST(XLSXConverter, LibreOfficeWorkbook) {
    const QString markdown =
        runTask(VTDocs::shared().convertFile(QUrl::fromLocalFile(fixturePath("catch-libreoffice.xlsx"))));
    // Cells stay under their own header although rows leave empty cells out; the formula's text "3"
    // is its own value, not the fourth shared string; the rich-text cell gives its runs' text.
    EXPECT_EQ(markdown.toStdString(),
              std::string("\n---Sheet1---\n\n"
                          "| Boat | Kilos | Landed | Fresh | Note |\n"
                          "| --- | --- | --- | --- | --- |\n"
                          "| Aurora | 0.50 | 45292 | 1 | Mixed bold note |\n"
                          "| Brisk |  |  |  | only a note |\n"
                          "| Total | 1000.50 | 3 | 42 |  |\n\n"
                          "---Sheet2---\n\nSheet is empty or contains no usable data\n\n"
                          "---Sheet3---\n\n"
                          "| corner |  |  |  |\n| --- | --- | --- | --- |\n|  |  |  | 3.14 |\n\n\n"));
    const DocumentStructure structure = XLSXConverter().convertFile(fixturePath("catch-libreoffice.xlsx"));
    EXPECT_EQ(structure.metadata().value(QStringLiteral("sheetNames")).toStringList(),
              (QStringList{"Sheet1", "Sheet2", "Sheet3"}));
    EXPECT_EQ(structure.metadata().value(QStringLiteral("sheetCount")).toInt(), 3);
    EXPECT_EQ(structure.metadata().value(QStringLiteral("documentType")).toString(), QStringLiteral("xlsx"));
}

TEST(XLSXConverter, StreamedWorkbookWithInlineStrings) {
    const QString markdown =
        runTask(VTDocs::shared().convertFile(QUrl::fromLocalFile(fixturePath("streamed-xlsxwriter.xlsx"))));
    EXPECT_EQ(markdown.toStdString(), std::string("\n---Sheet1---\n\n| Station | Reading | Checked |\n"
                                                  "| --- | --- | --- |\n| Pier 1 | 2.25 | TRUE |\n"
                                                  "| Pier 2 | 1000 | FALSE |\n|  |  | late |\n\n\n"));
}

// Cells that XlsxWriter wrote as inline strings read as xlsx2csv reads them.
TEST(XLSXConverter, InlineTextThatLooksLikeNumbersAsXlsx2csvReadsIt) {
    const QString fixture = fixturePath("numeric-text-xlsxwriter.xlsx");
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("xlsx2csv"));
    ASSERT_FALSE(tool.isEmpty()) << "xlsx2csv is missing: run scripts/install-deps";
    QProcess reference;
    reference.start(tool, {fixture});
    ASSERT_TRUE(reference.waitForFinished(30000));
    const QStringList csvRows = QString::fromUtf8(reference.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(csvRows.size(), 3);

    const DocumentStructure structure = XLSXConverter().convertFile(fixture);
    ASSERT_EQ(structure.rootElements().size(), 2);
    const QVariantList table = structure.rootElements().at(1).attributes.value(QStringLiteral("tableData")).toList();
    ASSERT_EQ(table.size(), 3);
    for (int row = 0; row < 3; ++row) {
        const QStringList ours = table.at(row).toStringList();
        const QStringList theirs = csvRows.at(row).split(u',');
        ASSERT_EQ(ours.size(), 4);
        // The text columns match exactly; the last holds real numbers, which are formatted.
        for (int column = 0; column < 3; ++column)
            EXPECT_EQ(ours.at(column).toStdString(), theirs.at(column).toStdString()) << row << " " << column;
    }
    EXPECT_EQ(table.at(1).toStringList().at(1), QStringLiteral("1.1"));
    EXPECT_EQ(table.at(2).toStringList().at(1), QStringLiteral("2.0"));
    EXPECT_EQ(table.at(1).toStringList().at(3), QStringLiteral("0.50"));
    EXPECT_EQ(table.at(2).toStringList().at(3), QStringLiteral("2"));
}

TEST(XLSXConverter, CellTexts) {
    QList<XLSXSharedString> table;
    for (int i = 0; i < 5; ++i)
        table.append({QStringLiteral("shared %1").arg(i), {}});
    table.append({std::nullopt, {QStringLiteral("rich "), QStringLiteral("runs")}});
    const std::optional<QList<XLSXSharedString>> shared = table;
    const struct {
        const char* type;
        const char* value;
        const char* text;
    } cases[] = {
        {"n", "0.5", "0.50"},
        {"n", "1e3", "1000"},
        {"n", "42.0", "42"},
        {"n", "3.14159", "3.14"},
        {"b", "1", "TRUE"},
        {"b", "0", "FALSE"},
        {"n", "1", "1"},
        {"s", "2", "shared 2"},
        {"s", "7", "7"},
        {"s", "5", "rich runs"},
        {"str", "3", "3"},
        {"s", "-1", "-1"},
        {"", " 12", " 12"},
        {"", "abc", "abc"},
        {"", "   ", ""},
        {"n", "-2.345", "-2.35"},
        // Text cells keep their text, however much it looks like a number.
        {"inlineStr", "1.1", "1.1"},
        {"inlineStr", "2.0", "2.0"},
        {"str", "2.50", "2.50"},
        {"s", "9.0", "9.0"},
        {"inlineStr", "007", "007"},
        {"str", "1e3", "1e3"},
    };
    for (const auto& c : cases) {
        XLSXCell cell;
        if (*c.type)
            cell.type = QString::fromLatin1(c.type);
        cell.value = QString::fromLatin1(c.value);
        EXPECT_EQ(XLSXConverter::cellText(cell, shared).toStdString(), std::string(c.text)) << c.type << " " << c.value;
    }
    EXPECT_EQ(XLSXConverter::cellText(XLSXCell{}, shared), QString());

    // The application sets the process locale; numbers keep their point.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const char* old = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    XLSXCell half;
    half.value = QStringLiteral("0.5");
    EXPECT_EQ(XLSXConverter::cellText(half, std::nullopt), QStringLiteral("0.50"));
    if (old)
        std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(previous);
}

TEST(XLSXConverter, ColumnReferences) {
    EXPECT_EQ(XLSXReader::columnOf(QStringLiteral("A1")), 0);
    EXPECT_EQ(XLSXReader::columnOf(QStringLiteral("AB12")), 27);
    EXPECT_EQ(XLSXReader::columnOf(QStringLiteral("XFD1048576")), 16383);
    for (const char* bad : {"XFE1", "1A", "A", "a1", "AAAA1", "A1B"})
        EXPECT_FALSE(XLSXReader::columnOf(QString::fromLatin1(bad))) << bad;
}

// Sheets read a row at a time give the table the whole sheet gives: a cell joins the last row begun
// whatever end tags stand between, cells before any row are left out, a later data section
// replaces an earlier one, blank rows go and a wide row late in the sheet widens the rows before it.
TEST(XLSXConverter, RowsAreReadAsTheWholeSheetReadsThem) {
    ScopedTempDir tmp;
    const QList<QPair<QString, QByteArray>> real = readPackage(fixturePath("catch-libreoffice.xlsx"));
    ASSERT_FALSE(real.isEmpty());
    const QByteArray sheetStart = R"(<?xml version="1.0"?><worksheet xmlns="s">)";
    const struct {
        const char* name;
        QByteArray sheet;
        const char* table;
    } cases[] = {
        {"a cell after its row's end", sheetXML("<row><c><v>1</v></c></row><c><v>2</v></c><row><c><v>3</v></c></row>"),
         "| 1 | 2 |\n| --- | --- |\n| 3 |  |\n"},
        {"cells before the first row", sheetXML("<c><v>9</v></c><row><c><v>1</v></c></row>"), "| 1 |\n| --- |\n"},
        {"a second data section",
         sheetStart + "<sheetData><row><c><v>1</v></c></row></sheetData><sheetData><row><c><v>2</v></c></row>"
                      "<c><v>4</v></c></sheetData><row><c><v>5</v></c></row></worksheet>",
         "| 2 | 4 |\n| --- | --- |\n"},
        {"blank rows and a wide last row",
         sheetXML(R"(<row><c><v>a</v></c></row><row><c><v> </v></c><c/></row><row><c r="C3"><v>c</v></c></row>)"),
         "| a |  |  |\n| --- | --- | --- |\n|  |  | c |\n"},
        // The dimension element only makes room: the rows are the ones the data holds.
        {"a dimension of fewer rows than the data",
         sheetStart + R"(<dimension ref="A1:A1"/><sheetData><row><c><v>1</v></c></row><row><c><v>2</v></c>)"
                      R"(<c><v>3</v></c></row><row><c><v>4</v></c></row></sheetData></worksheet>)",
         "| 1 |  |\n| --- | --- |\n| 2 | 3 |\n| 4 |  |\n"},
        {"a dimension of a million rows over two",
         sheetStart + R"(<dimension ref="A1:XFD1048576"/><sheetData><row><c><v>1</v></c></row><row><c><v>2</v></c>)"
                      R"(</row></sheetData></worksheet>)",
         "| 1 |\n| --- |\n| 2 |\n"},
        {"a dimension of a million rows in one column over one",
         sheetStart + R"(<dimension ref="A1:A1048576"/><sheetData><row><c><v>1</v></c></row></sheetData></worksheet>)",
         "| 1 |\n| --- |\n"},
        {"a dimension that is no range",
         sheetStart + R"(<dimension ref="Z9:A1x"/><sheetData><row><c><v>1</v></c></row></sheetData></worksheet>)",
         "| 1 |\n| --- |\n"},
    };
    for (const auto& c : cases) {
        const QString path = tmp.path() + u'/' + QString::number(qHash(QLatin1StringView(c.name))) + ".xlsx";
        ASSERT_TRUE(writePackage(path, withEntry(real, "xl/worksheets/sheet3.xml", c.sheet)));
        const QString markdown = MarkdownFormatter::format(XLSXConverter().convertFile(path));
        const QString expected = QStringLiteral("---Sheet3---\n\n") + QString::fromUtf8(c.table) + u'\n';
        EXPECT_TRUE(markdown.endsWith(expected + u'\n')) << c.name << ":\n" << markdown.toStdString();
    }
}

// The table's matrix of texts is made from its rows when it is read: it holds the rows' texts, short
// rows padded and blank rows left out, read as a list or converted to one; a later change to the
// rows of a copy leaves it as it was, and two conversions' attributes compare equal.
TEST(XLSXConverter, TableDataIsTheMatrixOfTheRowsTexts) {
    ScopedTempDir tmp;
    const QList<QPair<QString, QByteArray>> real = readPackage(fixturePath("catch-libreoffice.xlsx"));
    ASSERT_FALSE(real.isEmpty());
    const struct {
        const char* name;
        QByteArray rows;
        QList<QStringList> matrix;
    } cases[] = {
        {"one cell", "<row><c><v>7</v></c></row>", {{"7"}}},
        {"a short row padded",
         R"(<row><c><v>1</v></c><c t="b"><v>1</v></c></row><row><c><v>0.5</v></c></row>)",
         {{"1", "TRUE"}, {"0.50", ""}}},
        {"a blank row left out and a wide last row",
         R"(<row><c><v>a</v></c></row><row><c><v> </v></c></row><row><c r="C3" t="str"><v>c</v></c></row>)",
         {{"a", "", ""}, {"", "", "c"}}},
        {"inline text and a repeated number",
         R"(<row><c t="inlineStr"><is><t>x</t></is></c><c><v>44123</v></c></row><row><c><v>44123</v></c></row>)",
         {{"x", "44123"}, {"44123", ""}}},
    };
    for (const auto& c : cases) {
        const QString path = tmp.path() + u'/' + QString::number(qHash(QLatin1StringView(c.name))) + ".xlsx";
        ASSERT_TRUE(writePackage(path, withEntry(real, "xl/worksheets/sheet3.xml", sheetXML(c.rows))));
        const DocumentStructure structure = XLSXConverter().convertFile(path);
        const DocumentStructure::Element& table = structure.rootElements().last();
        ASSERT_EQ(table.type().kind(), DocumentStructure::ElementType::Kind::table) << c.name;
        const QVariant value = table.attributes.value(QStringLiteral("tableData"));
        ASSERT_TRUE(value.canConvert<QVariantList>()) << c.name;
        const QVariantList data = value.toList();
        ASSERT_EQ(data.size(), c.matrix.size()) << c.name;
        EXPECT_EQ(value.value<QVariantList>(), data) << c.name;
        ASSERT_EQ(table.children.size(), c.matrix.size()) << c.name;
        for (qsizetype r = 0; r < c.matrix.size(); ++r) {
            EXPECT_EQ(data[r].toStringList(), c.matrix[r]) << c.name << " " << r;
            QStringList cellContents;
            for (const DocumentStructure::Element& cell : table.children[r].children)
                cellContents.append(cell.content());
            EXPECT_EQ(cellContents, c.matrix[r]) << c.name << " " << r;
        }
        DocumentStructure::Element changed = table;
        changed.children.first().children.first() =
            DocumentStructure::Element(DocumentStructure::ElementType::tableCell(), QStringLiteral("changed"));
        changed.children.removeLast();
        EXPECT_EQ(changed.attributes.value(QStringLiteral("tableData")).toList(), data) << c.name;
        // Attributes compare by the matrices they hold.
        EXPECT_EQ(XLSXConverter().convertFile(path).rootElements().last().attributes, table.attributes) << c.name;
        EXPECT_EQ(table.attributes.value(QStringLiteral("tableData")).toList(), data) << c.name;
    }
}

// The converter reads a shared-string cell as the table's entry gives it, the table held in a form
// of its own: a plain text, runs joined, an empty text, and an entry without either (or an index
// outside the table, or one that is no number), which gives the cell's own value.
TEST(XLSXConverter, SharedStringCellsReadAsTheirEntriesGiveThem) {
    ScopedTempDir tmp;
    const QList<QPair<QString, QByteArray>> real = readPackage(fixturePath("catch-libreoffice.xlsx"));
    ASSERT_FALSE(real.isEmpty());
    const QByteArray table =
        R"(<?xml version="1.0"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
        R"(<si><t>plain</t></si><si><r><t>rich </t></r><r><t>runs</t></r></si><si><t></t></si><si/>)"
        R"(<si><t>a</t><rPh><t>phonetic</t></rPh></si></sst>)";
    const struct {
        const char* value;
        const char* text;
    } cases[] = {{"0", "plain"}, {"1", "rich runs"}, {"2", ""},  {"3", "3"},         {"4", "a"},
                 {"5", "5"},     {"-1", "-1"},       {"x", "x"}, {"01", "rich runs"}};
    QByteArray rows;
    for (const auto& c : cases)
        rows += R"(<row><c t="s"><v>)" + QByteArray(c.value) + R"(</v></c><c><v>1</v></c></row>)";
    const QString path = tmp.path() + QStringLiteral("/shared.xlsx");
    ASSERT_TRUE(writePackage(
        path, withEntry(withEntry(real, "xl/sharedStrings.xml", table), "xl/worksheets/sheet3.xml", sheetXML(rows))));
    std::unique_ptr<XLSXReader> reader = XLSXReader::open(path);
    ASSERT_TRUE(reader);
    reader->worksheetPaths();
    const std::optional<QList<XLSXSharedString>> entries = reader->sharedStrings();
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 5);

    const DocumentStructure structure = XLSXConverter().convertFile(path);
    const DocumentStructure::Element& sheet = structure.rootElements().last();
    ASSERT_EQ(sheet.children.size(), qsizetype(std::size(cases)));
    for (qsizetype r = 0; r < sheet.children.size(); ++r) {
        XLSXCell cell;
        cell.type = QStringLiteral("s");
        cell.value = QString::fromLatin1(cases[r].value);
        const QString text = sheet.children[r].children[0].content();
        EXPECT_EQ(text.toStdString(), std::string(cases[r].text)) << cases[r].value;
        EXPECT_EQ(text, XLSXConverter::cellText(cell, entries)) << cases[r].value;
    }
}

// Cells name a shared string by its index: 850 cells that each name one string of 40,000 characters
// make 34 million characters of a few kilobytes. The workbook's cells hold at most 64 Mi characters
// together; the sheet that would pass them is an error paragraph, the sheets before it stay.
TEST(XLSXConverter, CellsNamingOneLongStringAreBoundedOverTheWorkbook) {
    ScopedTempDir tmp;
    const QList<QPair<QString, QByteArray>> real = readPackage(fixturePath("catch-libreoffice.xlsx"));
    ASSERT_FALSE(real.isEmpty());
    const QByteArray table =
        R"(<?xml version="1.0"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><t>)" +
        QByteArray(40000, 'x') + "</t></si></sst>";
    QByteArray rows;
    for (int row = 1; row <= 850; ++row)
        rows += R"(<row><c t="s"><v>0</v></c></row>)";
    const QString path = tmp.path() + QStringLiteral("/named.xlsx");
    ASSERT_TRUE(writePackage(path, withEntry(withEntry(withEntry(real, "xl/sharedStrings.xml", table),
                                                       "xl/worksheets/sheet2.xml", sheetXML(rows)),
                                             "xl/worksheets/sheet3.xml", sheetXML(rows))));
    const QList<DocumentStructure::Element> elements = XLSXConverter().convertFile(path).rootElements();
    ASSERT_GE(elements.size(), 6);
    EXPECT_EQ(elements[3].type().kind(), DocumentStructure::ElementType::Kind::table);
    EXPECT_EQ(elements[3].children.size(), 850);
    EXPECT_EQ(elements[5].content().toStdString(),
              "Error parsing worksheet: The workbook's cells would hold more than 67108864 characters.");
}

// A value met again, under another type, in another column or after thousands of others, gives the
// text its own cell gives alone.
TEST(XLSXConverter, RepeatedValuesGiveTheTextOfTheirOwnCell) {
    ScopedTempDir tmp;
    const QList<QPair<QString, QByteArray>> real = readPackage(fixturePath("catch-libreoffice.xlsx"));
    ASSERT_FALSE(real.isEmpty());
    const QStringList types = {"", "n", "b", "str", "inlineStr", "e", "s", "d", "x"};
    // Short numbers and texts, and values too long to be kept.
    QStringList values = {"1", "0", "0.125", "2", "-0", "abc", " 7", "1e3", "44123", "3", " 8 ", "1e30"};
    values.append(QStringLiteral("123456789012345678901234567890.5"));
    // Enough others between the repeats to take every place the repeats were kept in.
    for (int i = 0; i < 6000; ++i)
        values.append(QString::number(i * 0.5));
    values += values.mid(0, 13);
    QByteArray rows;
    QList<QList<XLSXCell>> cells;
    for (qsizetype r = 0; r < values.size(); ++r) {
        rows += "<row>";
        QList<XLSXCell>& row = cells.emplace_back();
        // The types turn from row to row, so that a value moves between columns.
        for (qsizetype c = 0; c < types.size(); ++c) {
            const QString& type = types[(r + c) % types.size()];
            const QByteArray value = values[r].toUtf8();
            const QByteArray typeAttribute = type.isEmpty() ? QByteArray() : " t=\"" + type.toUtf8() + "\"";
            rows += type == u"inlineStr" ? "<c" + typeAttribute + "><is><t>" + value + "</t></is></c>"
                                         : "<c" + typeAttribute + "><v>" + value + "</v></c>";
            XLSXCell cell;
            cell.column = int(c);
            if (!type.isEmpty())
                cell.type = type;
            cell.value = values[r];
            row.append(cell);
        }
        rows += "</row>";
    }
    const QString path = tmp.path() + QStringLiteral("/repeats.xlsx");
    ASSERT_TRUE(writePackage(path, withEntry(real, "xl/worksheets/sheet3.xml", sheetXML(rows))));
    std::unique_ptr<XLSXReader> reader = XLSXReader::open(path);
    ASSERT_TRUE(reader);
    reader->worksheetPaths();
    const std::optional<QList<XLSXSharedString>> shared = reader->sharedStrings();
    ASSERT_TRUE(shared && shared->size() > 3);

    const DocumentStructure structure = XLSXConverter().convertFile(path);
    ASSERT_EQ(structure.rootElements().size(), 6);
    const DocumentStructure::Element& table = structure.rootElements().at(5);
    const QVariantList data = table.attributes.value(QStringLiteral("tableData")).toList();
    ASSERT_EQ(data.size(), values.size());
    ASSERT_EQ(table.children.size(), values.size());
    for (qsizetype r = 0; r < values.size(); ++r) {
        QStringList expected;
        for (const XLSXCell& cell : std::as_const(cells[r]))
            expected.append(XLSXConverter::cellText(cell, shared));
        EXPECT_EQ(data[r].toStringList(), expected) << r << " " << values[r].toStdString();
        QStringList cellContents;
        for (const DocumentStructure::Element& cell : table.children[r].children)
            cellContents.append(cell.content());
        EXPECT_EQ(cellContents, expected) << r;
    }
    // The cases the table holds include texts that differ by type alone.
    EXPECT_EQ(data[0].toStringList().mid(0, 3), (QStringList{"1", "1", "TRUE"}));
}

TEST(XLSXConverter, BrokenAndHostileWorkbooks) {
    ScopedTempDir tmp;
    const QList<QPair<QString, QByteArray>> real = readPackage(fixturePath("catch-libreoffice.xlsx"));
    ASSERT_FALSE(real.isEmpty());
    const auto package = [&tmp](const char* name, const QList<QPair<QString, QByteArray>>& entries) {
        const QString path = tmp.path() + u'/' + QString::fromLatin1(name);
        EXPECT_TRUE(writePackage(path, entries));
        return path;
    };
    const auto markdown = [](const QString& path) {
        return MarkdownFormatter::format(XLSXConverter().convertFile(path));
    };

    // One broken sheet becomes its paragraph beside the other sheets' tables.
    const QString oneBroken =
        package("one.xlsx", withEntry(real, "xl/worksheets/sheet1.xml", "<worksheet><sheetData>"));
    const QString text = markdown(oneBroken);
    EXPECT_TRUE(text.startsWith(QStringLiteral("\n---Sheet1---\n\nError parsing worksheet: The data couldn't be read "
                                               "because it isn't in the correct format.\n\n"
                                               "---Sheet2---\n\n")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("| corner |")));

    // Hostile sizes: a few hundred rows asking for the last column.
    QByteArray wide;
    for (int row = 1; row <= 200; ++row)
        wide += "<row><c r=\"XFD" + QByteArray::number(row) + "\"><v>1</v></c></row>";
    EXPECT_TRUE(
        markdown(package("wide.xlsx", withEntry(real, "xl/worksheets/sheet3.xml", sheetXML(wide))))
            .contains(QStringLiteral("---Sheet3---\n\nError parsing worksheet: The worksheet would make a table "
                                     "of more than 2000000 cells.\n")));
    EXPECT_TRUE(markdown(package("badref.xlsx", withEntry(real, "xl/worksheets/sheet3.xml",
                                                          sheetXML(R"(<row><c r="1A"><v>1</v></c></row>)"))))
                    .contains(QStringLiteral("Error parsing worksheet: Invalid cell reference \"1A\".")));
    EXPECT_TRUE(
        markdown(package("nodata.xlsx", withEntry(real, "xl/worksheets/sheet3.xml", "<worksheet xmlns=\"s\"/>")))
            .contains(QStringLiteral("---Sheet3---\n\nNo data found in worksheet\n")));

    // Every sheet broken: the partial document.
    QList<QPair<QString, QByteArray>> allBroken = real;
    for (const char* sheet : {"xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml", "xl/worksheets/sheet3.xml"})
        allBroken = withEntry(allBroken, sheet, "<broken");
    const QString partial = QStringLiteral(
        "\n# Excel File: all.xlsx\n\nThis Excel file could not be fully processed. It may be in a format that is not "
        "fully supported, contain protected content, or have a complex structure.\n\nTry opening the file in Excel and "
        "saving it as a simple XLSX file without protection, macros, or custom formatting for better "
        "compatibility.\n\n\n");
    EXPECT_EQ(markdown(package("all.xlsx", allBroken)).toStdString(), partial.toStdString());
    EXPECT_EQ(XLSXConverter().convertFile(tmp.path() + "/all.xlsx").metadata().value("conversionStatus"),
              QVariant(QStringLiteral("partial")));
    // Broken relationships of a readable workbook: partial as well.
    EXPECT_TRUE(markdown(package("rels.xlsx", withEntry(real, "xl/_rels/workbook.xml.rels", "<Relationships")))
                    .startsWith(QStringLiteral("\n# Excel File: rels.xlsx\n")));

    const QString nonZip = tmp.path() + QStringLiteral("/words.xlsx");
    ASSERT_TRUE(writeBytes(nonZip, "not a workbook"));
    const struct {
        const char* name;
        QString path;
        QString error;
    } cases[] = {
        {"not a ZIP file", nonZip,
         "Conversion failed: Failed to open XLSX file. The file may be corrupted or password protected."},
        {"no workbook", package("nobook.xlsx", withoutEntry(real, "xl/workbook.xml")),
         "Conversion failed: The file appears to be missing required components. It may be corrupted or in a "
         "non-standard format."},
        {"broken workbook", package("badbook.xlsx", withEntry(real, "xl/workbook.xml", "<workbook><sheets>")),
         "Conversion failed: Failed to parse worksheet paths: The data couldn't be read because it isn't in the "
         "correct format."},
        {"a worksheet outside the package",
         package("outside.xlsx", withEntry(real, "xl/_rels/workbook.xml.rels",
                                           R"(<Relationships><Relationship Id="rId2" Target="../../../etc/passwd"/>)"
                                           R"(</Relationships>)")),
         "Conversion failed: Failed to parse worksheet paths: The worksheet path \"../../../etc/passwd\" is not "
         "supported."},
        {"missing file", tmp.path() + QStringLiteral("/none.xlsx"), "File not found"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf(VTDocs::shared().convertFile(QUrl::fromLocalFile(c.path))), c.error) << c.name;
}

// A small file that declares millions of empty shared strings is refused once the table passes
// the bound, instead of growing without end; a table just inside it still converts.
TEST(XLSXConverter, SharedStringTableIsBounded) {
    ScopedTempDir tmp;
    const QList<QPair<QString, QByteArray>> real = readPackage(fixturePath("catch-libreoffice.xlsx"));
    ASSERT_FALSE(real.isEmpty());
    const auto table = [](qsizetype count, const QByteArray& item) {
        return "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" + item.repeated(count) +
               "</sst>";
    };
    const auto withTable = [&real](const QByteArray& sst) { return withEntry(real, "xl/sharedStrings.xml", sst); };
    // Deflated, 5 million empty entries fit in some 100 KB: the part is refused on its ratio.
    const QString bomb = tmp.path() + QStringLiteral("/bomb.xlsx");
    ASSERT_TRUE(writePackage(bomb, withTable(table(5000000, "<si/>"))));
    EXPECT_LT(QFileInfo(bomb).size(), 256 * 1024);
    EXPECT_EQ(errorOf(VTDocs::shared().convertFile(QUrl::fromLocalFile(bomb))),
              QStringLiteral("Conversion failed: Failed to extract XLSX: entry \"xl/sharedStrings.xml\" unpacks to "
                             "more than 100 times its size"));
    // Stored, the ratio cannot apply: the count bound does.
    const QString over = tmp.path() + QStringLiteral("/over.xlsx");
    ASSERT_TRUE(writePackage(over, withTable(table(XLSXReader::maximumSharedStrings + 1, "<si/>")), true));
    // Read here, not through the facade: two million entries take long under the sanitizers.
    QString refusal = QStringLiteral("<no error>");
    try {
        XLSXConverter().convertFile(over);
    } catch (const VTDocsError& e) {
        refusal = e.localizedDescription();
    }
    EXPECT_EQ(refusal, QStringLiteral("Conversion failed: The shared-string table holds more than 2000000 entries."));

    const QString inside = tmp.path() + QStringLiteral("/inside.xlsx");
    ASSERT_TRUE(writePackage(inside, withTable(table(1000, "<si><t>Aurora</t></si>"))));
    EXPECT_TRUE(runTask(VTDocs::shared().convertFile(QUrl::fromLocalFile(inside))).contains(u"| Aurora | Aurora |"));
}

// A shared-string table that is there but cannot be read: the workbook is said to be not fully
// read, never shown with the table's positions in place of the cells' text.
TEST(XLSXConverter, AnUnreadableSharedStringTableIsNeverShownAsIndices) {
    ScopedTempDir tmp;
    const QList<QPair<QString, QByteArray>> real = readPackage(fixturePath("catch-libreoffice.xlsx"));
    ASSERT_FALSE(real.isEmpty());
    QByteArray table;
    for (const auto& [name, bytes] : real) {
        if (name == u"xl/sharedStrings.xml")
            table = bytes;
    }
    ASSERT_TRUE(table.contains("Aurora"));
    QByteArray withEntity = table;
    withEntity.replace("Aurora", "Aurora&nbsp;");
    const struct {
        const char* name;
        QByteArray table;
    } cases[] = {
        {"entity.xlsx", withEntity},
        {"truncated.xlsx", table.left(table.size() / 2)},
        {"empty.xlsx", QByteArray()},
    };
    for (const auto& c : cases) {
        const QString path = tmp.path() + u'/' + QLatin1StringView(c.name);
        ASSERT_TRUE(writePackage(path, withEntry(real, "xl/sharedStrings.xml", c.table)));
        const DocumentStructure structure = XLSXConverter().convertFile(path);
        const QString markdown = MarkdownFormatter::format(structure);
        EXPECT_TRUE(markdown.startsWith(QStringLiteral("\n# Excel File: ") + QLatin1StringView(c.name) +
                                        QStringLiteral("\n\nThis Excel file could not be fully processed.")))
            << c.name << ": " << markdown.toStdString();
        EXPECT_FALSE(markdown.contains(u'|')) << c.name;
        EXPECT_EQ(structure.metadata().value(QStringLiteral("conversionStatus")), QVariant(QStringLiteral("partial")))
            << c.name;
    }

    // A broken table that no cell uses takes nothing away.
    const QString inline_ = tmp.path() + QStringLiteral("/inline.xlsx");
    const QList<QPair<QString, QByteArray>> numeric = readPackage(fixturePath("numeric-text-xlsxwriter.xlsx"));
    ASSERT_TRUE(writePackage(inline_, withEntry(numeric, "xl/sharedStrings.xml", withEntity)));
    EXPECT_EQ(runTask(VTDocs::shared().convertFile(QUrl::fromLocalFile(inline_))),
              runTask(VTDocs::shared().convertFile(QUrl::fromLocalFile(fixturePath("numeric-text-xlsxwriter.xlsx")))));
}

// A table that declares more entries than the bound is refused by that count, before its entries.
TEST(XLSXConverter, SharedStringTableIsRefusedByItsDeclaredCount) {
    ScopedTempDir tmp;
    const QList<QPair<QString, QByteArray>> real = readPackage(fixturePath("catch-libreoffice.xlsx"));
    ASSERT_FALSE(real.isEmpty());
    const QString path = tmp.path() + QStringLiteral("/declared.xlsx");
    ASSERT_TRUE(writePackage(
        path, withEntry(real, "xl/sharedStrings.xml",
                        R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="5000000" )"
                        R"(uniqueCount="5000000"><si><t>Aurora</t></si></sst>)")));
    EXPECT_EQ(errorOf(VTDocs::shared().convertFile(QUrl::fromLocalFile(path))),
              QStringLiteral("Conversion failed: The shared-string table holds more than 2000000 entries."));
}

TEST(XLSXConverter, OldWorkbooksGetTheNotice) {
    ScopedTempDir tmp;
    const QString path = tmp.path() + QStringLiteral("/Old Sheet.Xls");
    ASSERT_TRUE(writeBytes(path, "legacy"));
    EXPECT_EQ(runTask(VTDocs::shared().convertFile(QUrl::fromLocalFile(path))),
              QStringLiteral("\n# Unsupported File Format\n\nXLS file format is not supported. Try converting to XLSX "
                             "and try again.\n\n\n"));
    EXPECT_EQ(errorOf(VTDocs::shared().convertData("x", FileType::xls)), QStringLiteral("Unsupported file type"));
    // Bytes go through a private temporary file that is removed again.
    EXPECT_TRUE(
        runTask(VTDocs::shared().convertData(readBytes(fixturePath("streamed-xlsxwriter.xlsx")), FileType::xlsx))
            .contains(u"| Pier 1 |"));
    EXPECT_EQ(tmp.entries(), QStringList{QStringLiteral("Old Sheet.Xls")});
}
