#include "ConsoleCapture.h"
#include "DocsTestSupport.h"
#include "RunTask.h"

#include "VTDocs/PageMarker.h"
#include "VTDocs/RTFConverter.h"
#include "VTDocs/RTFReader.h"
#include "VTDocs/TextPostProcessor/TextPostProcessor.h"
#include "VTDocs/VTDocs.h"

#include "Rendak/Rendak.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringDecoder>

#include <gtest/gtest.h>

using testsupport::runTask;

namespace {
const QString fallbackLine = QStringLiteral("NSAttributedString RTF parsing failed, trying fallback methods");
}

TEST(RTFConverter, ReadsTheTextOfRealDocuments) {
    const struct {
        const char* file;
        QString text;
    } cases[] = {
        {"simple.rtf", QStringLiteral("Quarterly Report\nThe café opened on time and “sold out” by noon.\n"
                                      "Item\tPrice\nTea\t3\nClosing {braces} and a back\\slash—done.\n")},
        {"unicode.rtf", QStringLiteral("Euro € sign, Greek αβ, smile 😀.\nTwo fallbacks: 中 done.\n"
                                       "No fallback: אend.\nNon-breaking\u00A0space, lone \uFFFD surrogate.\n")},
        {"table.rtf", QStringLiteral("| Name | Qty |\n| --- | --- |\n| Apples | 3 |\n\nAfter the table.\n")},
        // LibreOffice writes the inner row's end inside the skipped nested-table properties; the
        // inner rows stay in the outer cell, and the outer row's two extra empty cells go.
        {"nested-table.rtf",
         QStringLiteral("| Outer A In 1 \\| In 2 |  |\n| --- | --- |\n| Outer B | Outer C |\n\nAfter\n")},
        {"table-4x2.rtf",
         QStringLiteral("| A | B | C | D |\n| --- | --- | --- | --- |\n| E | F | G | H |\n\nAfter.\n")},
        // Rows without \\intbl are rows still.
        {"table-2x2.rtf", QStringLiteral("| A1 | A2 |\n| --- | --- |\n| B1 | B2 |\n\n")},
        // Notes follow the body as Markdown footnotes, their marks where they stood.
        {"footnotes-pandoc.rtf",
         QStringLiteral("Tide Survey\nThe survey ran for three weeks.[^1] Readings were taken at dawn and dusk.[^2]\n\n"
                        "| Station | Reading |\n| --- | --- |\n| Pier | 2.25 |\n| Buoy | 1.10 |\n\n\n"
                        "The results follow the harbour board’s method.\n\n"
                        "[^1]: From the first of May to the twenty-first.\n"
                        "[^2]: Dusk readings after the storm were left out.\n")},
        {"truncated.rtf", QStringLiteral("Hello world, the document stops here")},
        {"shift-jis.rtf", QStringLiteral("あい kana\n")},
    };
    for (const auto& c : cases) {
        testsupport::ConsoleCapture console;
        const QString path = fixturePath(QString::fromLatin1(c.file));
        EXPECT_EQ(RTFConverter::readText(path).toStdString(),
                  (QStringLiteral("--- Page 1 ---\n") + c.text).toStdString())
            << c.file;
        EXPECT_TRUE(console.lines().isEmpty()) << c.file;
    }
}

namespace {

// The rows of every table in pandoc's HTML for the file, each a list of cell texts.
QList<QStringList> pandocRows(const QString& path) {
    QProcess pandoc;
    pandoc.start(QStandardPaths::findExecutable(QStringLiteral("pandoc")),
                 {QStringLiteral("-f"), QStringLiteral("rtf"), QStringLiteral("-t"), QStringLiteral("html"), path});
    if (!pandoc.waitForFinished(60000))
        return {};
    const QString html = QString::fromUtf8(pandoc.readAllStandardOutput());
    QList<QStringList> rows;
    static const QRegularExpression row(QStringLiteral("<tr[^>]*>(.*?)</tr>"),
                                        QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression cell(QStringLiteral("<t[dh][^>]*>(.*?)</t[dh]>"),
                                         QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    for (auto r = row.globalMatch(html); r.hasNext();) {
        QStringList cells;
        const QString content = r.next().captured(1);
        for (auto c = cell.globalMatch(content); c.hasNext();)
            cells.append(c.next().captured(1).remove(tag).simplified());
        rows.append(cells);
    }
    return rows;
}

// The rows of the pipe tables in our text, without the header rule.
QList<QStringList> pipeRows(const QString& text) {
    QList<QStringList> rows;
    for (const QString& line : text.split(u'\n')) {
        if (!line.startsWith(u'|') || line.startsWith(QStringLiteral("| ---")))
            continue;
        QStringList cells = line.mid(1, line.size() - 2).split(u'|');
        for (QString& c : cells)
            c = c.trimmed();
        rows.append(cells);
    }
    return rows;
}

} // namespace

// Tables come out with the cells and rows that pandoc reads in the same files.
TEST(RTFConverter, TablesHaveTheCellsAndRowsPandocReads) {
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("pandoc")).isEmpty())
        << "pandoc is missing: run scripts/install-deps";
    for (const char* file : {"table.rtf", "table-4x2.rtf", "footnotes-pandoc.rtf"}) {
        const QString path = fixturePath(QString::fromLatin1(file));
        const QList<QStringList> theirs = pandocRows(path);
        ASSERT_FALSE(theirs.isEmpty()) << file;
        EXPECT_EQ(pipeRows(RTFConverter::readText(path)), theirs) << file;
        // After the clean-up passes a short row is still a row, not a heading.
        const QString markdown = TextPostProcessor::process(RTFConverter::readText(path), ProcessingConfig::defaults());
        EXPECT_EQ(pipeRows(markdown), theirs) << file << "\n" << markdown.toStdString();
        EXPECT_FALSE(markdown.contains(QStringLiteral("# A"))) << file;
    }
}

// The document reader and the pasted-text reader share one tokenizer: they drop the same groups and
// read code pages, \\u fallbacks and notes alike.
TEST(RTFConverter, BothReadersReadTheSameText) {
    const QByteArray rtf =
        "{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0 Arial;}}{\\info{\\author Hidden Author}}"
        "{\\header Running head}{\\footer Page foot}{\\*\\annotation a remark}{\\*\\bkmkstart mark1}"
        "{\\*\\unknowndest secret}{\\pict 0123abcd}{\\field{\\*\\fldinst HYPERLINK x}{\\fldrslt Link}}"
        "\\'cf\\'f0\\'e8\\'e2\\'e5\\'f2 \\uc2\\u8364\\'80\\'80 euro\\uc1 {\\listtext 1.\\tab}Item"
        "{\\super\\chftn}{\\*\\footnote\\chftn A note.}\\par}";
    const std::optional<QString> text = RTFReader::plainText(rtf);
    ASSERT_TRUE(text);
    const QString html = Rendak::rtfToHtml(rtf);
    for (const char* dropped :
         {"Arial", "Hidden", "Running", "foot", "remark", "mark1", "secret", "0123", "HYPERLINK"}) {
        EXPECT_FALSE(text->contains(QLatin1StringView(dropped))) << dropped << " in " << text->toStdString();
        EXPECT_FALSE(html.contains(QLatin1StringView(dropped))) << dropped << " in " << html.toStdString();
    }
    for (const QString& kept :
         {QStringLiteral("Link"), QStringLiteral("\u041F\u0440\u0438\u0432\u0435\u0442 \u20AC euro"),
          QStringLiteral("1."), QStringLiteral("Item"), QStringLiteral("A note.")}) {
        EXPECT_TRUE(text->contains(kept)) << kept.toStdString() << " not in " << text->toStdString();
        EXPECT_TRUE(html.contains(kept)) << kept.toStdString() << " not in " << html.toStdString();
    }
    EXPECT_TRUE(text->contains(QStringLiteral("Item[^1]"))) << text->toStdString();
    EXPECT_TRUE(text->endsWith(QStringLiteral("\n[^1]: A note.\n"))) << text->toStdString();
}

// Each code page reads the bytes as its own decoder does, a run of plain ASCII as well as a run of
// escaped bytes: some read ASCII control bytes otherwise (the DOS pages and Shift_JIS move 0x1A).
TEST(RTFConverter, CodePagesReadTheBytesAsTheirDecodersDo) {
    const struct {
        const char* word;
        const char* codec;
    } pages[] = {{"\\ansicpg1252", "windows-1252"},
                 {"\\ansicpg1251", "windows-1251"},
                 {"\\ansicpg65001", "UTF-8"},
                 {"\\ansicpg932", "Shift_JIS"},
                 {"\\ansicpg936", "GBK"},
                 {"\\pc", "IBM437"},
                 {"\\pca", "IBM850"},
                 {"\\mac", "macintosh"}};
    // The ASCII bytes that stand for themselves in RTF text (not braces, backslash, line ends or NUL),
    // then the same bytes and every other one as \'hh escapes.
    QByteArray ascii;
    for (int b = 1; b < 0x80; ++b) {
        if (b != '{' && b != '}' && b != '\\' && b != '\r' && b != '\n')
            ascii += char(b);
    }
    QByteArray escaped;
    QByteArray escapes;
    for (int b = 1; b < 0x100; ++b) {
        escaped += char(b);
        escapes += "\\'" + QByteArray::number(b, 16).rightJustified(2, '0');
    }
    for (const auto& page : pages) {
        QStringDecoder decoder(page.codec, QStringConverter::Flag::Stateless);
        ASSERT_TRUE(decoder.isValid()) << page.codec;
        const QString expected = decoder.decode(ascii) + u'\n' + decoder.decode(ascii + escaped) + u'\n';
        const QByteArray rtf =
            QByteArray("{\\rtf1\\ansi") + page.word + ' ' + ascii + "\\par " + ascii + escapes + "\\par}";
        EXPECT_EQ(RTFReader::plainText(rtf), expected) << page.codec;
    }
    // Bytes keep the page they were written in, also where a document switches back and forth.
    EXPECT_EQ(RTFReader::plainText("{\\rtf1\\ansi\\ansicpg1251 \\'cf a\\ansicpg1252 \\'cf b\\pc \\'1a\\'cf "
                                   "\\ansicpg1251 \\'cf\\ansicpg1251 \\'cf\\ansicpg1252 \\'1a}"),
              QStringLiteral("\u041F a\u00CF b\u001C\u2567 \u041F\u041F\u001A"));
}

// The converter reads the text behind a first page marker: what comes out is the reader's text as
// ensurePageMarker marks it, also where the text holds a marker of its own or starts with a table
// or with nothing but notes (their line breaks depend on what came before).
TEST(RTFConverter, TheTextIsMarkedAsEnsurePageMarkerMarksIt) {
    const QByteArray documents[] = {
        "{\\rtf1 plain words\\par}",
        "{\\rtf1 Intro\\par --- Page 3 ---\\par more\\par}",
        "{\\rtf1 see --- Page without number}",
        "{\\rtf1\\trowd\\intbl A\\cell B\\cell\\row\\pard after\\par}",
        "{\\rtf1\\trowd\\intbl A\\cell\\row}",
        "{\\rtf1{\\footnote A note.}}",
        "{\\rtf1 }",
    };
    ScopedTempDir tmp;
    const QString path = tmp.path() + QStringLiteral("/document.rtf");
    for (const QByteArray& rtf : documents) {
        ASSERT_TRUE(writeBytes(path, rtf));
        const std::optional<QString> text = RTFReader::plainText(rtf);
        ASSERT_TRUE(text) << rtf.constData();
        EXPECT_EQ(RTFConverter::readText(path), ensurePageMarker(*text)) << rtf.constData();
    }
    EXPECT_EQ(RTFConverter::readText(path), QStringLiteral("--- Page 1 ---\n"));
}

TEST(RTFConverter, AFileTheReaderRefusesIsReadAsRawText) {
    testsupport::ConsoleCapture console;
    EXPECT_EQ(RTFConverter::readText(fixturePath(QStringLiteral("not-rtf.rtf"))),
              QStringLiteral("--- Page 1 ---\nThis file was saved with the wrong extension.\n"
                             "It holds plain words, café included.\n"));
    EXPECT_EQ(console.lines(), QStringList{fallbackLine});

    // Not UTF-8 and not ASCII: ISO Latin 1 takes it.
    ScopedTempDir tmp;
    const QString binary = tmp.path() + QStringLiteral("/binary.rtf");
    ASSERT_TRUE(writeBytes(binary, QByteArray("\x89PNG\r\n\x1A\n\xFF", 9)));
    EXPECT_EQ(RTFConverter::readText(binary),
              QStringLiteral("--- Page 1 ---\n") + QString::fromLatin1("\x89PNG\r\n\x1A\n\xFF", 9));
}

TEST(RTFConverter, HostileDocumentsEndQuickly) {
    QByteArray deep = "{\\rtf1\\ansi ";
    for (int i = 0; i < 200000; ++i)
        deep += '{';
    deep += "inside";
    const QByteArray binary = "{\\rtf1 before\\bin999999999 tail}";
    const QByteArray markers = "{\\rtf1 ok\\u99999999999999999? \\'zz \\uc99999 \\u65? x\\par}";

    EXPECT_EQ(RTFReader::plainText(deep), QStringLiteral("inside"));
    EXPECT_EQ(RTFReader::plainText(binary), QStringLiteral("before"));
    EXPECT_TRUE(RTFReader::plainText(markers).has_value());
    EXPECT_FALSE(RTFReader::plainText("rtf1 but no brace").has_value());
    EXPECT_FALSE(RTFReader::plainText("").has_value());
}

// A timetable of 400 days over 400 notes of one cell: the notes' rows are not filled to the days'
// width, which wrote 400 x 400 empty cells (the text grew as rows times columns: 192 KB gave 20 MB).
TEST(RTFConverter, AWideRowOverManyShortOnesIsWrittenInProportion) {
    QByteArray rtf = "{\\rtf1\\ansi \\trowd";
    for (int day = 1; day <= 400; ++day)
        rtf += "\\cellx" + QByteArray::number(day * 100);
    for (int day = 1; day <= 400; ++day)
        rtf += "\\intbl " + QByteArray::number(day) + "\\cell";
    rtf += "\\row";
    for (int note = 1; note <= 400; ++note)
        rtf += "\\trowd\\cellx100\\intbl note " + QByteArray::number(note) + "\\cell\\row";
    rtf += "}";
    const std::optional<QString> text = RTFReader::plainText(rtf);
    ASSERT_TRUE(text);
    EXPECT_LT(text->size(), rtf.size());
    const QStringList lines = text->split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 402) << text->left(2000).toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("| 1 | 2 | 3 |")));
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("| 399 | 400 |")));
    EXPECT_EQ(lines[1].count(QStringLiteral("---")), 400);
    for (int note = 1; note <= 400; ++note)
        EXPECT_EQ(lines[1 + note], QStringLiteral("| note %1 |").arg(note));
    // The clean-up passes keep them rows of the table.
    const QString markdown = TextPostProcessor::process(*text, ProcessingConfig::defaults());
    EXPECT_LT(markdown.size(), rtf.size());
    EXPECT_TRUE(markdown.contains(QStringLiteral("\n| note 1 |\n| note 2 |\n"))) << markdown.left(3000).toStdString();
}

TEST(RTFConverter, FailuresAndTheFacade) {
    ScopedTempDir tmp;
    auto conversionErrorOf = [&](const QString& path) {
        return errorOf(VTDocs::shared().convertFile(QUrl::fromLocalFile(path)));
    };
    EXPECT_EQ(conversionErrorOf(tmp.path() + QStringLiteral("/absent.rtf")), QStringLiteral("File not found"));
    // An rtfd package is a folder: it exists but cannot be read as one file.
    const QString package = tmp.path() + QStringLiteral("/Letter.rtfd");
    ASSERT_TRUE(writeBytes(package + QStringLiteral("/TXT.rtf"), "{\\rtf1 inner}"));
    EXPECT_EQ(conversionErrorOf(package), QStringLiteral("Conversion failed: Failed to read RTF file"));

    const QString path = fixturePath(QStringLiteral("table.rtf"));
    EXPECT_EQ(runTask(VTDocs::shared().convertFile(QUrl::fromLocalFile(path))),
              TextPostProcessor::process(RTFConverter::readText(path), ProcessingConfig::defaults()));
    EXPECT_TRUE(RTFConverter().canConvert(FileType::rtf));
    EXPECT_FALSE(RTFConverter().canConvert(FileType::text));
}
