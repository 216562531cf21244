/*
 * Builds small presentation packages in memory, or takes real ones from the fixtures, converts
 * them and compares the resulting Markdown, document structure or error text with exact
 * expectations. Some conversions go through the shared entry point and its task; others call the
 * converter directly, which gives access to the picture setting, the size limits and the structure
 * before formatting. Generated decks supply their expected Markdown alongside their parts, so the
 * ordering, fault and threading tests compare whole documents. Packages are written to a temporary
 * folder that belongs to one test, or to one call of the thread-pool helper.
 */
#include "DocsTestSupport.h"
#include "FailingThreadStarts.h"
#include "PackageSupport.h"
#include "RunTask.h"

#include "VTDocs/MarkdownFormatter.h"
#include "VTDocs/PPTXConverter.h"
#include "VTDocs/VTDocs.h"
#include "platform/Workers.h"

#include <QSemaphore>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

using testsupport::runTask;

namespace {

// The prefixes a, p and r are bound to one-letter namespace names, so these slides convert only
// while the parser does not insist on the official namespace URIs.
QByteArray slideXML(const QByteArray& shapes) {
    return R"(<?xml version="1.0" encoding="UTF-8"?><p:sld xmlns:a="a" xmlns:p="p" xmlns:r="r"><p:cSld><p:spTree>)" +
           shapes + "</p:spTree></p:cSld></p:sld>";
}

// An empty placeholder gives a shape with no placeholder element at all, whose text still has to
// come out as body text.
QByteArray shape(const QByteArray& placeholder, const QByteArray& paragraphs) {
    return "<p:sp><p:nvSpPr><p:nvPr>" + placeholder + "</p:nvPr></p:nvSpPr><p:txBody>" + paragraphs +
           "</p:txBody></p:sp>";
}

// The text goes into the XML as it is, so a caller has to escape markup characters itself. The
// default b="0" makes a plain run state that it is not bold, which checks that the value is read
// and not just the attribute's presence.
QByteArray textRun(const QByteArray& text, const QByteArray& properties = R"(b="0")") {
    return "<a:r><a:rPr " + properties + "/><a:t>" + text + "</a:t></a:r>";
}

// A deck of the given number of slides, each a title, a body line and on every third a picture, and
// the Markdown of its slides.
QList<QPair<QString, QByteArray>> deck(int slides, QString& expected) {
    // The expected text is appended to and never cleared, so callers pass an empty string. It
    // leaves out the newline the formatter puts before and after the whole document; callers add
    // both when comparing.
    QList<QPair<QString, QByteArray>> entries;
    for (int n = 1; n <= slides; ++n) {
        const QByteArray number = QByteArray::number(n);
        const bool picture = n % 3 == 0;
        // The picture names its file only through rId2, so the image name in the Markdown can come
        // only from the slide's relationships part.
        const QByteArray blip = R"(<p:pic><p:blipFill><a:blip r:embed="rId2"/></p:blipFill></p:pic>)";
        entries.append(
            {QStringLiteral("ppt/slides/slide%1.xml").arg(n),
             slideXML(shape(R"(<p:ph type="title"/>)", "<a:p>" + textRun("Title " + number) + "</a:p>") +
                      (picture ? blip : QByteArray()) + shape("", "<a:p>" + textRun("body " + number) + "</a:p>"))});
        // Slides without a picture get a relationships part too. Slide 650 is one of them (650 % 3
        // is 2), and a later test damages exactly that part.
        entries.append(
            {QStringLiteral("ppt/slides/_rels/slide%1.xml.rels").arg(n),
             R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
             R"(<Relationship Id="rId2" Type="image" Target="../media/image1.png"/></Relationships>)"});
        // The order of these appends mirrors the order of the shapes in the slide: title, picture,
        // body. For slide 3 the image line therefore stands between "# Title 3" and "body 3".
        expected += QStringLiteral("---Slide %1---\n\n# Title %1\n\n").arg(n);
        if (picture)
            expected += QStringLiteral("![Image from slide %1](image1.png)\n\n").arg(n);
        expected += QStringLiteral("body %1\n\n").arg(n);
    }
    // One media file serves all the slides, so every image line names the same image1.png.
    entries.append({QStringLiteral("ppt/media/image1.png"), QByteArray("png")});
    return entries;
}

} // namespace

TEST(PPTXConverter, PandocPresentation) {
    const QString markdown =
        runTask(VTDocs::shared().convertFile(QUrl::fromLocalFile(fixturePath("briefing-pandoc.pptx"))));
    // pandoc's bullets come from the layout, not from the paragraphs: they stay paragraphs.
    EXPECT_TRUE(markdown.startsWith(QStringLiteral(
        "\n---Slide 1---\n\n# Harbour Safety Briefing\n\nWelcome to the **annual** briefing on *harbour* safety.\n\n"
        "---Slide 2---\n\n# Mooring Rules\n\nCheck **lines** daily\n\nBow line\n\nStern line\n\nKeep fenders *out*\n\n"
        "---Slide 3---\n\n# Tide Table\n\n| Time | Height |\n| --- | --- |\n| 06:12 | 3.4 m |\n| 18:40 | 3.1 m |\n\n")))
        << markdown.toStdString();
    // Numeric order of the parts: 9, 10, 11, not 1, 10, 11, 2.
    qsizetype previous = 0;
    // A missing marker gives -1, which fails even for slide 1, where the bound is 0 - 1 = -1 and
    // the comparison is strict. The dashes after the number keep the search for slide 1 from
    // stopping at slide 10.
    for (int n = 1; n <= 11; ++n) {
        const qsizetype at = markdown.indexOf(QStringLiteral("---Slide %1---").arg(n));
        EXPECT_GT(at, previous - 1) << n;
        previous = at;
    }
    EXPECT_TRUE(markdown.contains(QStringLiteral("---Slide 10---\n\n# Topic 10\n\nNotes for topic number 10")));
}

TEST(PPTXConverter, LibreOfficePresentationWithBulletsAndPicture) {
    const QString markdown =
        runTask(VTDocs::shared().convertFile(QUrl::fromLocalFile(fixturePath("briefing-libreoffice.pptx"))));
    // The second and third items are flat here although one of them is nested in the deck: the
    // Markdown drops the depth, and only the structure checked below keeps it.
    EXPECT_TRUE(markdown.contains(QStringLiteral("---Slide 2---\n\n# Mooring Rules\n\n* Check **lines** daily\n* Bow "
                                                 "line\n* Stern line\n* Keep fenders *out*\n")))
        << markdown.toStdString();
    EXPECT_FALSE(markdown.contains(u"!["));

    // Passing false keeps pictures. The same file gave no image through the shared entry point
    // above, so the two checks together show that the setting makes the difference and not the
    // deck.
    const DocumentStructure withImages = PPTXConverter(false).convertFile(fixturePath("briefing-libreoffice.pptx"), {});
    EXPECT_EQ(withImages.metadata().value(QStringLiteral("slideCount")).toInt(), 11);
    EXPECT_TRUE(MarkdownFormatter::format(withImages).contains(QStringLiteral("![Image from slide 4](image1.png)")));
    // Root elements run on across slides in one flat list, so the index counts slide 1's elements
    // as well. The bullets of slide 2 are a single root element with the four items as its
    // children.
    const QList<DocumentStructure::Element> items = withImages.rootElements().at(5).children;
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items.at(1).attributes.value(QStringLiteral("level")).toInt(), 2);

    // A picture whose media file is missing from the package is dropped.
    ScopedTempDir tmp;
    const QString path = tmp.path() + QStringLiteral("/nomedia.pptx");
    ASSERT_TRUE(writePackage(
        path, withoutEntry(readPackage(fixturePath("briefing-libreoffice.pptx")), "ppt/media/image1.png")));
    EXPECT_FALSE(MarkdownFormatter::format(PPTXConverter(false).convertFile(path, {})).contains(u"!["));
}

TEST(PPTXConverter, SlideRules) {
    // A centred title counts as a title like the plain kind, and the escaped angle brackets must
    // come back as real characters in the heading.
    const QByteArray title = shape(R"(<p:ph type="ctrTitle"/>)", "<a:p>" + textRun("Opening &lt;Title&gt;") + "</a:p>");
    // Each paragraph tries one rule: bold written as "1" and as "true", a line break inside a
    // paragraph, a bullet character, automatic numbering, and an empty paragraph that must leave
    // no trace. The bulleted and the numbered paragraph are neighbours and end up in one list,
    // both with an asterisk.
    const QByteArray body = shape(
        "<p:ph/>", "<a:p>" + textRun("plain ") + textRun("bold", R"(b="1")") + textRun(" and ") +
                       textRun("both", R"(b="true" i="1")") + "</a:p>" + "<a:p>" + textRun("first line") + "<a:br/>" +
                       textRun("second line") + "</a:p>" + R"(<a:p><a:pPr lvl="1"><a:buChar char="-"/></a:pPr>)" +
                       textRun("deep item") + "</a:p>" + R"(<a:p><a:pPr><a:buAutoNum type="arabicPeriod"/></a:pPr>)" +
                       textRun("numbered item") + "</a:p><a:p></a:p>");
    // The head cell spans two columns and is followed by its merged continuation, which comes out
    // as an empty cell so that both rows keep two columns. The pipe in the text has to be escaped
    // or it would open another column, and the two paragraphs of the "Total" cell are joined with
    // <br>.
    const QByteArray table = R"(<p:graphicFrame><a:graphic><a:graphicData><a:tbl>)"
                             R"(<a:tr><a:tc gridSpan="2"><a:txBody><a:p>)" +
                             textRun("Wide | head") + R"(</a:p></a:txBody></a:tc><a:tc hMerge="1"/></a:tr>)" +
                             R"(<a:tr><a:tc rowSpan="3"><a:txBody><a:p>)" + textRun("Total") + "</a:p><a:p>" +
                             textRun("42") + R"(</a:p></a:txBody></a:tc><a:tc><a:txBody><a:p>)" + textRun("x") +
                             "</a:p></a:txBody></a:tc></a:tr></a:tbl></a:graphicData></a:graphic></p:graphicFrame>";
    ScopedTempDir tmp;
    const QString path = tmp.path() + QStringLiteral("/rules.pptx");
    // Stored out of order; the numbers in the names decide.
    ASSERT_TRUE(
        writePackage(path, {{"ppt/slides/slide10.xml", slideXML(shape("<p:ph/>", "<a:p>" + textRun("ten") + "</a:p>"))},
                            {"ppt/slides/slide2.xml", slideXML(table)},
                            {"ppt/slides/slide1.xml", slideXML(title + body)},
                            {"ppt/slides/notes.xml", slideXML({})},
                            {"ppt/slides/_rels/slide1.xml.rels", "<Relationships/>"}}));
    const DocumentStructure structure = PPTXConverter().convertFile(path, {});
    // Five parts are stored but only three are slides: notes.xml carries no number and the
    // relationships part is no slide. Slide headings count positions and not file numbers, so
    // slide10.xml comes out as Slide 3. Two of the slides have no relationships part, which must
    // not stop the conversion.
    EXPECT_EQ(structure.metadata().value(QStringLiteral("slideCount")).toInt(), 3);
    EXPECT_EQ(MarkdownFormatter::format(structure).toStdString(),
              std::string("\n---Slide 1---\n\n# Opening <Title>\n\nplain **bold** and ***both***\n\n"
                          "first line\nsecond line\n\n* deep item\n* numbered item\n\n"
                          "---Slide 2---\n\n| Wide \\| head |  |\n| --- | --- |\n| Total<br>42 | x |\n\n"
                          "---Slide 3---\n\nten\n\n\n"));
    // Counting from zero: the slide 1 marker, its title, two paragraphs and the list take 0 to 4,
    // the slide 2 marker is 5 and the table 6. A change in how paragraphs are grouped shifts these
    // indexes.
    const DocumentStructure::Element& tableElement = structure.rootElements().at(6);
    EXPECT_EQ(tableElement.children.at(0).children.at(0).attributes.value(QStringLiteral("colSpan")).toInt(), 2);
    // The row span is reported as written, 3, although the table has only this one row left.
    EXPECT_EQ(tableElement.children.at(1).children.at(0).attributes.value(QStringLiteral("rowSpan")).toInt(), 3);
    // The level in the file counts from zero and the structure's from one, so lvl="1" becomes 2.
    EXPECT_EQ(structure.rootElements().at(4).children.at(0).attributes.value(QStringLiteral("level")).toInt(), 2);

    ConversionOptions unformatted;
    unformatted.preserveFormatting = false;
    EXPECT_TRUE(MarkdownFormatter::format(PPTXConverter().convertFile(path, unformatted))
                    .contains(QStringLiteral("plain bold and both\n")));
}

TEST(PPTXConverter, DamagedAndForeignPackages) {
    ScopedTempDir tmp;
    const QList<QPair<QString, QByteArray>> real = readPackage(fixturePath("briefing-libreoffice.pptx"));
    const QByteArray realBytes = readBytes(fixturePath("briefing-libreoffice.pptx"));
    // These helpers use EXPECT and not ASSERT because a fatal assertion returns from its function
    // without a value, which does not compile in a lambda that returns a path.
    const auto file = [&tmp](const char* name, const QByteArray& bytes) {
        const QString path = tmp.path() + u'/' + QString::fromLatin1(name);
        EXPECT_TRUE(writeBytes(path, bytes));
        return path;
    };
    const auto package = [&tmp](const char* name, const QList<QPair<QString, QByteArray>>& entries) {
        const QString path = tmp.path() + u'/' + QString::fromLatin1(name);
        EXPECT_TRUE(writePackage(path, entries));
        return path;
    };
    // Filling this table writes five files before the first conversion starts; the sixth path is
    // deliberately never written. The folder count at the end of the test relies on that five.
    const struct {
        const char* name;
        QString path;
        QString error;
    } cases[] = {
        {"a Word package", file("word.pptx", readBytes(fixturePath("structure-libreoffice.docx"))),
         "Conversion failed: No slides directory found in PPTX package"},
        {"a broken slide", package("broken.pptx", withEntry(real, "ppt/slides/slide3.xml", "<p:sld><a:p>")),
         "XML parsing error"},
        {"not a ZIP file", file("text.pptx", "slides? no"),
         "Conversion failed: Failed to extract PPTX: The file is not a ZIP archive."},
        {"truncated", file("cut.pptx", realBytes.left(realBytes.size() / 3)),
         "Conversion failed: Failed to extract PPTX: the archive is damaged"},
        {"an entry leaving the package", package("evil.pptx", withEntry(real, "../../evil.xml", "x")),
         "Conversion failed: Failed to extract PPTX: entry \"../../evil.xml\" would be written outside the "
         "destination folder"},
        {"missing file", tmp.path() + QStringLiteral("/none.pptx"), "File not found"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf(VTDocs::shared().convertFile(QUrl::fromLocalFile(c.path))), c.error) << c.name;

    try {
        // The second limit, 2000 bytes, is the one on the unpacked total that the expected message
        // quotes. Without an exception the next line fails the test, so a limit that is ignored
        // cannot pass unnoticed.
        PPTXConverter(true, {10000, 2000}).convertFile(fixturePath("briefing-libreoffice.pptx"), {});
        ADD_FAILURE() << "the size limit did not hold";
    } catch (const VTDocsError& e) {
        EXPECT_EQ(
            e.localizedDescription(),
            QStringLiteral("Conversion failed: Failed to extract PPTX: the archive unpacks to more than 2000 bytes"));
    }
    // Only the files this test wrote are left: the conversions wrote nothing.
    EXPECT_EQ(tmp.entries().size(), 5);
}

// A deck of more slides than are read at once comes out as reading its slides one after another
// gives it: every slide in order under its own number, with its pictures; and of its faults the one
// of the first slide in that order is the one told, whichever part is read or parsed first.
TEST(PPTXConverter, ManySlidesComeOutInOrderAndTheirFirstFaultIsTold) {
    ScopedTempDir tmp;
    // The number must stay above 650, since the cases below break or damage slides as late as 600,
    // 650 and 700.
    constexpr int slides = 700;
    QString expected;
    const QList<QPair<QString, QByteArray>> entries = deck(slides, expected);
    const QString path = tmp.path() + QStringLiteral("/many.pptx");
    ASSERT_TRUE(writePackage(path, entries));
    const DocumentStructure structure = PPTXConverter(false).convertFile(path, {});
    EXPECT_EQ(structure.metadata().value(QStringLiteral("slideCount")).toInt(), slides);
    EXPECT_EQ(MarkdownFormatter::format(structure), u'\n' + expected + u'\n');

    // Both elements are left open, so this part reads from the package without trouble and fails
    // only in parsing. A damaged part fails earlier, while it is being read. The different
    // messages show which of the two faults was reported.
    const QByteArray broken = "<p:sld><a:p>";
    const auto damaged = [](const char* part) {
        return QStringLiteral("Conversion failed: Failed to extract PPTX: entry \"%1\" is damaged").arg(part);
    };
    // The pairs put the two kinds of fault far apart and side by side, in both orders, so neither
    // the stage nor the timing may decide which is told. In the last case slide 1 is broken, yet
    // the damaged relationships of slide 650 are expected: a fault there comes before any slide's
    // parsing fault.
    const struct {
        const char* name;
        QList<int> brokenSlides;
        QList<const char*> damagedParts;
        QString error;
    } cases[] = {
        {"a broken slide before a damaged one", {300}, {"ppt/slides/slide600.xml"}, "XML parsing error"},
        {"a damaged slide before a broken one", {400}, {"ppt/slides/slide100.xml"}, damaged("ppt/slides/slide100.xml")},
        {"a broken slide just before a damaged one", {11}, {"ppt/slides/slide12.xml"}, "XML parsing error"},
        {"a damaged slide just before a broken one",
         {12},
         {"ppt/slides/slide11.xml"},
         damaged("ppt/slides/slide11.xml")},
        {"broken slides first and last", {2, 700}, {}, "XML parsing error"},
        {"damaged relationships of a late slide",
         {1},
         {"ppt/slides/_rels/slide650.xml.rels"},
         damaged("ppt/slides/_rels/slide650.xml.rels")},
    };
    for (const auto& c : cases) {
        // Each case starts again from the intact deck, so faults do not pile up although the same
        // path is overwritten.
        QList<QPair<QString, QByteArray>> faulty = entries;
        for (int n : c.brokenSlides)
            faulty = withEntry(faulty, QStringLiteral("ppt/slides/slide%1.xml").arg(n), broken);
        ASSERT_TRUE(writePackage(path, faulty)) << c.name;
        // Damage has to be done to the finished archive, because writing the package records the
        // true sizes. Declaring 16 bytes for a longer part makes its reading fail, and the helper
        // returns true only when it changed exactly two headers, the local and the central one.
        QByteArray bytes = readBytes(path);
        for (const char* part : c.damagedParts)
            ASSERT_TRUE(declareSize(bytes, part, 16)) << c.name;
        ASSERT_TRUE(writeBytes(path, bytes)) << c.name;
        try {
            PPTXConverter(false).convertFile(path, {});
            ADD_FAILURE() << c.name << ": converted";
        } catch (const VTDocsError& error) {
            EXPECT_EQ(error.localizedDescription().toStdString(), c.error.toStdString()) << c.name;
        }
    }
}

namespace {
// Declared ahead so that the test can stand before its helper; the later unnamed namespace is the
// same one within this source file.
void convertWhileEveryThreadWaits(QThreadPool* shared);
} // namespace

// A conversion never waits for a thread of a shared pool (Qt's, or our workers'): it converts while
// every one of them is taken by work that waits for the conversion's end, as other conversions'
// threads may be.
TEST(PPTXConverter, ConvertsWhileEverySharedThreadWaits) {
    for (QThreadPool* shared : {QThreadPool::globalInstance(), workers()}) {
        // The assertions sit in the helper, so without this trace a failure would not say which
        // pool was being held.
        SCOPED_TRACE(shared == workers() ? "workers" : "Qt's global pool");
        convertWhileEveryThreadWaits(shared);
    }
}

namespace {
void convertWhileEveryThreadWaits(QThreadPool* shared) {
    ScopedTempDir tmp;
    QString expected;
    const QString path = tmp.path() + QStringLiteral("/busy.pptx");
    ASSERT_TRUE(writePackage(path, deck(600, expected)));
    // One blocking task for each thread the pool may have leaves none free for the conversion.
    const int threads = shared->maxThreadCount();
    // Shared with the tasks, which may still be in them when the test ends.
    const auto started = std::make_shared<QSemaphore>();
    const auto finish = std::make_shared<QSemaphore>();
    for (int i = 0; i < threads; ++i)
        shared->start([started, finish] {
            started->release();
            finish->acquire();
        });
    // Returns only once every task is running. Starting the conversion earlier could let it borrow
    // a thread that was not yet taken, and the test would prove nothing.
    started->acquire(threads);
    // The async launch policy gives the conversion a thread outside the pool under test. Capturing
    // the path by reference holds because the future is destroyed before the path, and its
    // destructor waits for the conversion to end.
    std::future<QString> conversion = std::async(
        std::launch::async, [&path] { return MarkdownFormatter::format(PPTXConverter(false).convertFile(path, {})); });
    // A bound only for a conversion that waits for ever.
    const bool converted = conversion.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
    // The tasks are let go before the assertion. If it failed first, leaving the function would
    // wait in the future's destructor for a conversion that is itself waiting for these threads.
    finish->release(threads);
    ASSERT_TRUE(converted) << "the conversion waited for the shared pool";
    // An exception thrown by the conversion is rethrown here, so it too fails the test.
    EXPECT_EQ(conversion.get(), u'\n' + expected + u'\n');
}
} // namespace

// Slides whose parsing thread cannot start (a limit on threads) are parsed on the converting
// thread: the deck comes out whole and in order when no thread starts and when one fails after
// another started.
TEST(PPTXConverter, ConvertsWhenThreadsCannotStart) {
    ScopedTempDir tmp;
    QString expected;
    const QString path = tmp.path() + QStringLiteral("/limited.pptx");
    ASSERT_TRUE(writePackage(path, deck(600, expected)));
    for (const int failingFrom : {1, 2}) {
        // Rebuilt on every pass, so each value counts thread starts afresh: 1 lets none succeed, 2
        // lets the first succeed and fails from the second on.
        const FailingThreadStarts failing(failingFrom);
        EXPECT_EQ(MarkdownFormatter::format(PPTXConverter(false).convertFile(path, {})), u'\n' + expected + u'\n')
            << failingFrom;
    }
}

// The name has capitals and a space, so the extension must be matched without regard to case. The
// notice comes back as ordinary Markdown and not as an error.
TEST(PPTXConverter, OldPresentationsGetTheNotice) {
    ScopedTempDir tmp;
    const QString path = tmp.path() + QStringLiteral("/Old Slides.PPT");
    ASSERT_TRUE(writeBytes(path, "legacy bytes"));
    EXPECT_EQ(runTask(VTDocs::shared().convertFile(QUrl::fromLocalFile(path))),
              QStringLiteral("\n# Unsupported File Format\n\nPPT file format is not supported. Try converting to PPTX "
                             "and try again.\n\n\n"));
    // This path does not exist, yet the result is a document marked as an error and not a "File
    // not found" exception: the extension is decided on before the file is looked for.
    EXPECT_EQ(PPTXConverter().convertFile(QStringLiteral("/nowhere/x.ppt"), {}).metadata().value("documentType"),
              QVariant(QStringLiteral("error")));
    // The converter denies handling the old format even though converting such a file gives the
    // notice, so the two answers must not be taken for one another.
    EXPECT_FALSE(PPTXConverter().canConvert(FileType::ppt));
}

TEST(PPTXConverter, SlideNumbers) {
    EXPECT_EQ(PPTXConverter::slideNumber(QStringLiteral("slide12.xml")), 12);
    EXPECT_EQ(PPTXConverter::slideNumber(QStringLiteral("slideX.xml")), 0);
    // Twenty nines exceed even a 64-bit integer. Overflow gives 0, the same as a name without a
    // number, and not a wrapped or clamped value.
    EXPECT_EQ(PPTXConverter::slideNumber(QStringLiteral("slide99999999999999999999.xml")), 0);
}
