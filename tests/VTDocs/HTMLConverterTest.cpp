#include "DocsTestSupport.h"
#include "FailingThreadStarts.h"
#include "LoopbackServer.h"
#include "RunTask.h"

#include "VTDocs/HTMLConverter.h"
#include "VTDocs/HTMLToMarkdownConverter.h"
#include "VTDocs/MarkdownFormatter.h"
#include "VTDocs/VTDocs.h"
#include "VTDocs/html/HTMLDocument.h"

#include <QFile>
#include <QRandomGenerator>
#include <QThread>

#include <gtest/gtest.h>

using testsupport::LoopbackServer;
using testsupport::runTask;

namespace {

const QString tidesMarkdown =
    QStringLiteral("# Reading a tide table\n\n"
                   "A tide table lists the *times* and **heights** of high and low water for each day of the month.\n\n"
                   "1. Find the date\n   * Use the local port\n   * Mind daylight saving\n2. Read the height\n\n"
                   "| Time | Height |\n| --- | --- |\n| 06:12 | 3.4 m |\n| 18:40 | 3.1 m |\n\n"
                   "```\ndef height(t):\n    return 3.4 * cos(t)\n```\n\n"
                   "```rust\nfn main() {\n    println!(\"tide\");\n}\n```\n\n"
                   "A chart inline \n\n![chart](chart.png)\n\n shows the curve of the tide over the day.\n\n"
                   "See the [national tide service](https://tides.example.org/a\\_b?x=1) for details.\n\n\n");

// Where two long texts part, in a few lines: a failed comparison of whole pages would print them
// whole, and its diff of them takes memory in proportion to the product of their lengths.
std::string firstDifference(const QString& a, const QString& b) {
    qsizetype at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at])
        ++at;
    const qsizetype from = std::max<qsizetype>(0, at - 80);
    return QStringLiteral("\nlengths %1 and %2, first difference at %3:\n%4\n---\n%5")
        .arg(a.size())
        .arg(b.size())
        .arg(at)
        .arg(a.mid(from, 160), b.mid(from, 160))
        .toStdString();
}

} // namespace

TEST(HTMLConverter, PandocPageKeepsOnlyTheArticle) {
    const QString markdown =
        runTask(VTDocs::shared().convertFile(QUrl::fromLocalFile(fixturePath("tides-pandoc.html"))));
    EXPECT_EQ(markdown.toStdString(), tidesMarkdown.toStdString());

    HTMLConverter converter(std::make_shared<HTMLProcessor>());
    const QVariantMap metadata =
        converter.convertHTML(HTMLConverter::decodeFile(readBytes(fixturePath("tides-pandoc.html")))).metadata();
    EXPECT_EQ(metadata.value(QStringLiteral("title")).toString(), QStringLiteral("Tide Tables Explained"));
    EXPECT_EQ(metadata.value(QStringLiteral("author")).toString(), QStringLiteral("Ines Carvalho"));
    EXPECT_EQ(metadata.value(QStringLiteral("keywords")).toString(), QStringLiteral("tides, harbour"));
}

TEST(HTMLConverter, LibreOfficePage) {
    const QString markdown =
        runTask(VTDocs::shared().convertFile(QUrl::fromLocalFile(fixturePath("structure-libreoffice.html"))));
    for (const char* part : {"# Project Overview\n", "**twelve sites**", "## Measurements\n", "| North ridge |",
                             "Second page opens here with closing remarks."})
        EXPECT_TRUE(markdown.contains(QString::fromUtf8(part))) << part << "\n" << markdown.toStdString();
}

TEST(HTMLConverter, MetadataRules) {
    const struct {
        const char* html;
        QVariantMap metadata;
    } cases[] = {
        {"<p>no head</p>", {}},
        {"<title></title>", {{"title", ""}}},
        {"<title>  Two   words </title><meta name='Title' content='case kept'>",
         {{"title", "Two words"}, {"Title", "case kept"}}},
        {"<meta charset='utf-8'><meta name='empty' content=''><meta property='og:title' content='no name'>", {}},
        {"<title>Page</title><meta name='title' content='From meta'><meta name='a' content='1'><meta name='a' "
         "content='2'>",
         {{"title", "From meta"}, {"a", "2"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HTMLConverter::extractMetadata(QString::fromUtf8(c.html)), c.metadata) << c.html;

    // The metadata comes from the whole page even when only the article is converted.
    HTMLConverter converter(std::make_shared<HTMLProcessor>());
    const DocumentStructure structure = converter.convertHTML(QStringLiteral(
        "<title>Whole page</title><body><nav>menu</nav><article><p>Article text that is long enough.</p></article>"));
    EXPECT_EQ(structure.metadata().value(QStringLiteral("title")).toString(), QStringLiteral("Whole page"));
    ASSERT_EQ(structure.rootElements().size(), 1);
    EXPECT_EQ(structure.rootElements().first().content(), QStringLiteral("Article text that is long enough."));
    EXPECT_TRUE(converter.convertHTML(QString()).rootElements().first().content().isEmpty());
}

TEST(HTMLConverter, Encodings) {
    ScopedTempDir tmp;
    const QByteArray latin1 = "<p>Un caf\xe9 tr\xe8s cr\xe9meux, servi chaud.</p>";
    EXPECT_EQ(errorOf(VTDocs::shared().convertData(latin1, FileType::html)),
              QStringLiteral("Conversion failed: Could not decode HTML data as UTF-8"));
    const QString path = tmp.path() + QStringLiteral("/latin.html");
    ASSERT_TRUE(writeBytes(path, latin1));
    EXPECT_EQ(runTask(VTDocs::shared().convertFile(QUrl::fromLocalFile(path))),
              QStringLiteral("Un café très crémeux, servi chaud.\n\n\n"));

    EXPECT_EQ(HTMLConverter::decodeFile("<meta charset=\"iso-8859-7\"><p>\xe3\xe5\xe9\xe1</p>"),
              QStringLiteral("<meta charset=\"iso-8859-7\"><p>γεια</p>"));
    EXPECT_EQ(HTMLConverter::decodeFile("\xEF\xBB\xBF<p>\xC3\xA9</p>"), QStringLiteral("<p>é</p>"));
    EXPECT_EQ(HTMLConverter::decodeFile("<p>\x81\x80</p>"), QStringLiteral("<p>\u0081\u0080</p>"));

    EXPECT_TRUE(errorOf(VTDocs::shared().convertFile(QUrl::fromLocalFile(tmp.path() + QStringLiteral("/none.htm"))))
                    .startsWith(QStringLiteral("Conversion failed: Failed to read HTML file: ")));
}

// A file that is strict UTF-8 reaches the parser as its bytes, without being decoded first; what it
// gives is what its decoded text gives, whatever the bytes (byte-order marks, bytes that are not
// UTF-8, a sequence cut off at the end).
TEST(HTMLConverter, FileBytesGiveWhatTheirTextGives) {
    const QByteArray cases[] = {
        "<p>Plain ASCII words in a paragraph long enough.</p>",
        "<p>Caf\xC3\xA9, na\xC3\xAFve, \xE2\x80\x9Cquoted\xE2\x80\x9D and \xF0\x9F\x8C\x8A in a paragraph.</p>",
        "\xEF\xBB\xBF<title>Marked</title><p>A byte-order mark before a paragraph long enough.</p>",
        "\xEF\xBB\xBF\xEF\xBB\xBF<p>Two byte-order marks before a paragraph long enough.</p>",
        "<p>Noncharacters \xEF\xBF\xBE and \xF4\x8F\xBF\xBF in a paragraph long enough.</p>",
        QByteArray("<p>A NUL \0 byte inside a paragraph that is long enough.</p>", 59),
        "<p>An encoded surrogate \xED\xA0\x80 in a paragraph long enough.</p>",
        "<p>An overlong \xC0\xAF slash in a paragraph that is long enough.</p>",
        "<p>A paragraph long enough whose last character is cut off \xE2\x82",
        "<meta charset='iso-8859-1'><p>Un caf\xE9 tr\xE8s cr\xE9meux, servi chaud.</p>",
        "<p>\x93Windows quotes\x94 in a paragraph that is long enough.</p>",
        [] {
            const QString text = QStringLiteral("<p>Sixteen bits of text, long enough to be kept.</p>");
            return QByteArray("\xFF\xFE") + QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
        }(),
    };
    ScopedTempDir tmp;
    const QString path = tmp.path() + QStringLiteral("/page.html");
    const HTMLConverter converter(std::make_shared<HTMLProcessor>());
    for (const QByteArray& bytes : cases) {
        ASSERT_TRUE(writeBytes(path, bytes));
        const QString fromText = MarkdownFormatter::format(converter.convertHTML(HTMLConverter::decodeFile(bytes)));
        EXPECT_FALSE(fromText.trimmed().isEmpty()) << bytes.toStdString();
        EXPECT_EQ(runTask(VTDocs::shared().convertFile(QUrl::fromLocalFile(path))).toStdString(),
                  fromText.toStdString())
            << bytes.toStdString();
        if (QByteArrayView(bytes).isValidUtf8()) {
            EXPECT_EQ(runTask(VTDocs::shared().convertData(bytes, FileType::html)).toStdString(),
                      fromText.toStdString())
                << bytes.toStdString();
        } else {
            EXPECT_EQ(errorOf(VTDocs::shared().convertData(bytes, FileType::html)),
                      QStringLiteral("Conversion failed: Could not decode HTML data as UTF-8"));
        }
    }
}

TEST(HTMLConverter, WebPageEndToEnd) {
    LoopbackServer server;
    QByteArray page = readBytes(fixturePath("tides-pandoc.html"));
    server.enqueue({200, page.toStdString(), "text/html; charset=utf-8"});
    EXPECT_EQ(runTask(VTDocs::shared().convertWebPage(QUrl(server.url("/tides.html")))).toStdString(),
              tidesMarkdown.toStdString());
}

// A timetable of 400 days over 400 notes of one cell: the notes' rows are not filled to the days'
// width, which wrote 400 x 400 empty cells (the Markdown grew as rows times columns).
TEST(HTMLConverter, AWideRowOverManyShortOnesIsWrittenInProportion) {
    QString page = QStringLiteral("<html><body><main><h1>Timetable</h1><table><tr>");
    for (int day = 1; day <= 400; ++day)
        page += QStringLiteral("<td>%1</td>").arg(day);
    page += QStringLiteral("</tr>");
    for (int note = 1; note <= 400; ++note)
        page += QStringLiteral("<tr><td>note %1</td></tr>").arg(note);
    page += QStringLiteral("</table></main></body></html>");
    HTMLConverter converter(std::make_shared<HTMLProcessor>());
    const QString markdown = MarkdownFormatter::format(converter.convertHTML(page));
    EXPECT_LT(markdown.size(), page.size());
    const QStringList lines = markdown.split(u'\n');
    qsizetype days = -1;
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (lines[i].startsWith(QStringLiteral("| 1 | 2 | 3 | ")))
            days = i;
    ASSERT_GE(days, 0) << markdown.left(2000).toStdString();
    EXPECT_TRUE(lines[days].endsWith(QStringLiteral("| 399 | 400 |")));
    EXPECT_EQ(lines[days + 1].count(QStringLiteral("---")), 400);
    for (int note = 1; note <= 400; ++note)
        EXPECT_EQ(lines.value(days + 1 + note), QStringLiteral("| note %1 |").arg(note));
}

TEST(HTMLToMarkdown, Rules) {
    const struct {
        const char* html;
        const char* markdown;
    } cases[] = {
        {"<nav>Home</nav><header>Top</header><footer>Bottom</footer><aside>Side</aside>", ""},
        {"<div class='share-box'><p>Share this article with everyone you know</p></div><p>Body text that is long "
         "enough to stay.</p>",
         "Body text that is long enough to stay."},
        {"<div id='comments'><p>A comment that is long enough to stay.</p></div>", ""},
        {"<p><span class='share'>kept span</span> in a paragraph long enough</p>",
         "kept span in a paragraph long enough"},
        {"<p>Nine char</p>", ""},
        {"<p><a href='/x'>Nine char</a></p>", "[Nine char](/x)"},
        {"<p>x</p>", "x"},
        {"<p>Escapes * _ ` [ ] \\ and # here, long enough</p>",
         "Escapes \\* \\_ \\` \\[ \\] \\\\ and # here, long enough"},
        {"<p><a href='#top'>anchor link text</a> and <a href='JavaScript:go()'>script link text</a></p>",
         "anchor link text and script link text"},
        {"<p><a href='/a_b'></a> empty link text but long enough</p>", "[](/a\\_b) empty link text but long enough"},
        {"<img alt='Alt' src='a.png' title='T'><img alt='none'>", "![Alt](a.png \"T\")"},
        {"<pre><code class='hl language-go'>x := 1</code></pre><pre class='language-c'>int x;</pre>",
         "```go\nx := 1\n```\n\n```\nint x;\n```"},
        {"<ol><li>one</li><li></li><li>three</li></ol>", "1. one\n3. three"},
        {"<ul><li>text<ul><li>inner</li></ul></li></ul>", "* text\n  * inner"},
        {"<ol><li>text<ul><li>inner</li><li>second</li></ul></li></ol>", "1. text\n   * inner\n   * second"},
        {"<table><tr><th>A</th><th>B</th></tr><tr><td>1</td><td>2</td><td>3</td></tr><tr><td>x|y</td></tr></table>",
         "| A | B |\n| --- | --- |\n| 1 | 2 |\n| x\\|y |  |"},
        {"<table><tr><td><p>Total</p><p>42</p></td></tr></table>", "| Total 42 |\n| --- |"},
        {"<table><caption>no rows</caption></table><table><tr></tr></table>", ""},
        {"<p>line one<br>line two long enough</p>", "line one  \nline two long enough"},
        {"<blockquote><p>Quoted words long enough to stay here.</p></blockquote>",
         "> Quoted words long enough to stay here."},
        {"<h2>  A   heading </h2><hr><h7>no heading</h7>", "## A heading\n\n---\n\nno heading"},
        {"<p><strong> bold </strong> and <em>slanted</em> and <code>a*b</code> words</p>",
         "**bold** and *slanted* and `a*b` words"},
        {"<p>a</p>\n\n\n\n<p>b</p>", "a\n\nb"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HTMLToMarkdownConverter::convert(QString::fromUtf8(c.html)).toStdString(), std::string(c.markdown))
            << c.html;
}

TEST(HTMLToMarkdown, NamesAreSplitIntoWords) {
    const struct {
        const char* name;
        QStringList tokens;
    } cases[] = {
        {"Spreadsheet_002dlike-data", {"spreadsheet", "002dlike", "data"}},
        {"mainNav sidebarWidget", {"main", "nav", "sidebar", "widget"}},
        {"HTMLHeader ad-slot", {"html", "header", "ad", "slot"}},
        {"  also-read\tPRINT ", {"also", "read", "print"}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HTMLToMarkdownConverter::nameTokens(QString::fromLatin1(c.name)), c.tokens) << c.name;
}

// Page furniture is told by whole words of its id or class, and an element that holds a heading of
// the text with its prose stays whatever its name.
TEST(HTMLToMarkdown, BoilerplateIsToldByWholeWords) {
    const QString prose = QStringLiteral("<p>Prose of the chapter, long enough to be kept as a paragraph.</p>");
    const QString kept = QStringLiteral("Prose of the chapter, long enough to be kept as a paragraph.");
    const struct {
        QString html;
        QString markdown;
    } cases[] = {
        // Words inside other words ("ads" in "spreadsheets", "tag" in "stage").
        {"<div class='chapter' id='Spreadsheet_002dlike-data'>" + prose + "</div>", kept},
        {"<div id='Reading-Excel-spreadsheets' class='loader stage'>" + prose + "</div>", kept},
        {"<div class='downloads'>" + prose + "</div>", kept},
        {"<section id='Why-is-the-output-not-printed'>" + prose + "</section>", kept},
        // Whole words, in any case style, plural too.
        {"<div class='ad-slot'>" + prose + "</div>", ""},
        {"<div class='mainNav'>" + prose + "</div>", ""},
        {"<div id='sidebar_widget'>" + prose + "</div>", ""},
        {"<div class='user-comments'>" + prose + "</div>", ""},
        {"<ul class='also-read'><li>" + kept + "</li></ul>", ""},
        // A section of the text keeps its place, heading and all.
        {"<div class='section' id='Why-does-print-fail'><h3>7.16 Why does print fail?</h3>" + prose + "</div>",
         "### 7.16 Why does print fail?\n\n" + kept},
        {"<div class='chapter' id='Tools'><h2>4 Tools</h2>" + prose + "</div>", "## 4 Tools\n\n" + kept},
        // A box of links under a title, and a title alone, are still furniture.
        {"<div class='related-posts'><h3>Related</h3><p><a href='/a'>The first related post here</a> "
         "<a href='/b'>The second related post</a></p></div>",
         ""},
        {"<div class='share'><h4>Share this</h4></div>", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HTMLToMarkdownConverter::convert(c.html).toStdString(), c.markdown.toStdString())
            << c.html.toStdString();
}

// Lengths are counted in user-perceived characters, white space is collapsed and Markdown's marks
// escaped as they always were, on the short cuts for text below U+0300 as around them; tags are
// told apart whatever their case, nested beyond the bound or not.
TEST(HTMLToMarkdown, CharactersCountAndTextReadsAsBefore) {
    const auto repeated = [](const QString& unit, int times) { return unit.repeated(times); };
    const QString deep = QStringLiteral("<Div>").repeated(5000) +
                         QStringLiteral("Deep words here.<SCRIPT>if (a<b) x=\"</div>\";</SCRIPT>"
                                        "<TaBlE><TR><TD>cell</TD></TR></TaBlE>") +
                         QStringLiteral("</DIV>").repeated(5000);
    const struct {
        QString body;
        QString markdown;
    } cases[] = {
        // Short paragraphs are dropped up to 24 characters.
        {"<p>abcdefghijklmnopqrstuvwx</p>", ""},
        {"<p>abcdefghijklmnopqrstuvwxy</p>", "abcdefghijklmnopqrstuvwxy"},
        {"<p>" + repeated(QStringLiteral("\u00e9"), 24) + "</p>", ""},
        {"<p>" + repeated(QStringLiteral("\u00e9"), 25) + "</p>", repeated(QStringLiteral("\u00e9"), 25)},
        {"<p>" + repeated(QStringLiteral("\u00a9"), 25) + "</p>", repeated(QStringLiteral("\u00a9"), 25)},
        // A letter and its combining accent, or a pair of surrogates, are one character.
        {"<p>" + repeated(QStringLiteral("e\u0301"), 13) + "</p>", ""},
        {"<p>" + repeated(QStringLiteral("e\u0301"), 25) + "</p>", repeated(QStringLiteral("e\u0301"), 25)},
        {"<p>" + repeated(QStringLiteral("\U0001F600"), 13) + "</p>", ""},
        {"<p>" + repeated(QStringLiteral("\U0001F600"), 25) + "</p>", repeated(QStringLiteral("\U0001F600"), 25)},
        // 25 code units; a CR before an LF is one character with it, alone it is one of its own.
        {"<p><img alt='a&#13;&#10;b' src='abcdefghijklmnop'></p>", ""},
        {"<p><img alt='a&#10;bc' src='abcdefghijklmnop'></p>", "![a\nbc](abcdefghijklmnop)"},
        {"<p><img alt='a&#13;bc' src='abcdefghijklmnop'></p>", "![a\rbc](abcdefghijklmnop)"},
        // Every kind of white space runs into one space; the marks are escaped.
        {"<p>tab\there&nbsp;&nbsp;nbsp and\u3000wide * _ ` [ ] \\ marks, long enough</p>",
         "tab here nbsp and wide \\* \\_ \\` \\[ \\] \\\\ marks, long enough"},
        {"<pre>\n\n  a  b\n</pre>", "```\n  a  b\n\n```"},
        {deep, "Deep words here.\n\n| cell |\n| --- |"},
    };
    for (const auto& c : cases) {
        const QString page = "<html><body>" + c.body + "</body></html>";
        const QString markdown = runTask(VTDocs::shared().convertData(page.toUtf8(), FileType::html));
        EXPECT_EQ(markdown.trimmed().toStdString(), c.markdown.toStdString()) << c.body.left(200).toStdString();
    }
}

// A page large enough to be converted in pieces on several threads.
QString largePageOfParts() {
    QString page = QStringLiteral("<html><head><title>Parts</title></head><body><article>");
    for (int i = 0; i < 5000; ++i)
        page += QStringLiteral("<h2>Part %1</h2><p>The <b>%1st</b> part's text, long enough to stay.</p>"
                               "<ul><li>item <a href='x%1'>link</a><ul><li>deep %1</ul></ul> loose text <i>run"
                               "<table><tr><th>k<th>v<tr><td>%1<td>v%1</table></i><pre>\ncode %1</pre>\n")
                    .arg(i);
    return page + QStringLiteral("</article></body></html>");
}

// A large page is converted in pieces on several threads; joined, they are the Markdown that one
// thread makes of the page.
TEST(HTMLToMarkdown, PiecesOfALargePageJoinIntoItsMarkdown) {
    const QString page = largePageOfParts();
    // The markup of the article converted by the single-threaded walk.
    const QString oneThread = HTMLToMarkdownConverter::convert(HTMLProcessor().extractMainContent(page));
    EXPECT_TRUE(oneThread.contains(QStringLiteral("## Part 4999\n\nThe **4999st** part's text")));
    // Keeping the tree, and freeing it as it goes (the sanitizers see every node freed once).
    for (const bool givenUp : {false, true}) {
        HTMLDocument document = HTMLDocument::parse(page);
        const std::optional<QList<HTMLNode*>> content = HTMLProcessor::mainContent(document);
        ASSERT_TRUE(content.has_value());
        QStringList pieces = HTMLToMarkdownConverter::convertInPieces(*content, givenUp ? &document : nullptr);
        EXPECT_EQ(pieces.size(), std::clamp(QThread::idealThreadCount(), 1, 4)) << givenUp;
        const QString whole = HTMLToMarkdownConverter::joined(std::move(pieces));
        EXPECT_TRUE(whole == oneThread) << givenUp << firstDifference(whole, oneThread);
    }
}

// A piece whose thread cannot start (a limit on threads) is converted on the calling thread: the
// Markdown is the one thread's when no thread starts and when one fails after others started,
// keeping the tree or freeing it as it goes.
TEST(HTMLToMarkdown, PiecesWhoseThreadCannotStartAreConvertedHere) {
    const QString page = largePageOfParts();
    const QString oneThread = HTMLToMarkdownConverter::convert(HTMLProcessor().extractMainContent(page));
    for (const int failingFrom : {1, 2, 3}) {
        for (const bool givenUp : {false, true}) {
            HTMLDocument document = HTMLDocument::parse(page);
            const std::optional<QList<HTMLNode*>> content = HTMLProcessor::mainContent(document);
            ASSERT_TRUE(content.has_value());
            QStringList pieces;
            {
                const FailingThreadStarts failing(failingFrom);
                pieces = HTMLToMarkdownConverter::convertInPieces(*content, givenUp ? &document : nullptr);
            }
            EXPECT_EQ(pieces.size(), std::clamp(QThread::idealThreadCount(), 1, 4)) << failingFrom << givenUp;
            const QString whole = HTMLToMarkdownConverter::joined(std::move(pieces));
            EXPECT_TRUE(whole == oneThread) << failingFrom << givenUp << firstDifference(whole, oneThread);
        }
    }
}

TEST(HTMLToMarkdown, DeepPagesAreReadWithoutTheirScripts) {
    // Each shape nested 100,000 levels deep, with words every 20,000 levels and a script and a style
    // at the bottom.
    const struct {
        const char* open;
        const char* close;
    } shapes[] = {
        {"<div>", "</div>"},
        {"<table><tr><td>", "</td></tr></table>"},
        {"<ul><li>", "</li></ul>"},
        {"<b>", "</b>"},
        {"<span class=\"x\">", "</span>"},
        {"<section><blockquote>", "</blockquote></section>"},
    };
    constexpr int depth = 100000;
    for (const auto& shape : shapes) {
        QString html = QStringLiteral("<html><head><title>Deep</title></head><body>");
        for (int i = 0; i < depth; ++i) {
            html += QString::fromUtf8(shape.open);
            if (i % 20000 == 0)
                html += QStringLiteral("Words at level %1 stay.").arg(i);
        }
        html += QStringLiteral("<script>var secret = 'script text';</script><style>.s { color: red }</style>"
                               "<p>The innermost paragraph of this page.</p>");
        for (int i = 0; i < depth; ++i)
            html += QString::fromUtf8(shape.close);
        html += QStringLiteral("<p>After the deep part comes this closing paragraph.</p></body></html>");
        const QString markdown =
            runTask(VTDocs::shared().convertData(html.toUtf8(), FileType::html), std::chrono::seconds(300));
        for (int i = 0; i < depth; i += 20000)
            EXPECT_TRUE(markdown.contains(QStringLiteral("Words at level %1 stay.").arg(i))) << shape.open << i;
        EXPECT_TRUE(markdown.contains(QStringLiteral("The innermost paragraph of this page."))) << shape.open;
        EXPECT_TRUE(markdown.contains(QStringLiteral("After the deep part comes this closing paragraph.")))
            << shape.open;
        EXPECT_FALSE(markdown.contains(u"script text") || markdown.contains(u"color")) << shape.open;
    }
}

namespace {

// The main-content cut done in two steps through its markup, as any other extractor is used.
class MarkupExtractor : public HTMLExtractor {
public:
    QString extractMainContent(const QString& html) override { return HTMLProcessor().extractMainContent(html); }
};

} // namespace

TEST(HTMLConverter, OneParseGivesWhatTheMarkupGives) {
    std::vector<QString> pages = {
        // text that a removed element leaves side by side, with and without spaces
        QStringLiteral("<article><p>word <script>x</script> next and more words here</p>"
                       "<p>glued<style>p{}</style>together in a longer paragraph</p></article>"),
        // several matches: the line break between them meets their text
        QStringLiteral("<div class='content'>first part ends here</div><p>between</p>"
                       "<div class='content'>second part starts here</div><div class='content'> </div>"),
        // an inline container, blank text at its edges
        QStringLiteral("<span class='content'>  <b>bold words</b>  plain words that are long enough  </span>"),
        // a line break right after a pre or textarea start tag
        QStringLiteral("<main><pre>\n\nindented\n  code</pre><pre><code>\nkept</code></pre>"
                       "<h2>Title<textarea>\n\nfield</textarea></h2><pre>\n</pre></main>"),
        // no match: the body; comments, entities, attributes with quotes
        QStringLiteral("<body><!-- note --><p title='a \"q\" &amp; b'>Text &amp; &lt;tags&gt; &nbsp;here, "
                       "long enough</p><ul><li>one<li>two</ul><table><tr><td>a<td>b</table></body>"),
        // nested matches, a form and an iframe inside
        QStringLiteral("<article><form>gone</form><article><h1>Inner</h1><p>Inner article text long enough.</p>"
                       "</article><iframe>frame</iframe>tail text</article>"),
        // metadata in the head and in the body
        QStringLiteral("<html><head><title> A  page </title><meta name='author' content='Someone'></head>"
                       "<body><meta name='late' content='yes'><p>Body paragraph long enough to stay.</p></body>"),
        HTMLConverter::decodeFile(readBytes(fixturePath("tides-pandoc.html"))),
        HTMLConverter::decodeFile(readBytes(fixturePath("structure-libreoffice.html"))),
    };
    // A page nested beyond the parser's bound.
    QString deep = QStringLiteral("<body>");
    for (int i = 0; i < 6000; ++i)
        deep += QStringLiteral("<div>") + (i % 1000 == 0 ? QStringLiteral("level %1 words.").arg(i) : QString());
    deep += QStringLiteral("<p>The innermost paragraph.</p>");
    for (int i = 0; i < 6000; ++i)
        deep += QStringLiteral("</div>");
    pages.push_back(deep);
    // A long page of many parts, which the one parse converts on several threads: lists, tables,
    // code, boilerplate, inline runs across the parts' edges.
    QString parts = QStringLiteral("<article>");
    for (int i = 0; i < 3000; ++i)
        parts += QStringLiteral("<h2>Part %1</h2><p>The <b>%1st</b> part's text, long enough to stay.</p>"
                                "<ol><li>first<li>second <a href='x%1'>link</a></ol> loose text <i>run"
                                "<table><tr><th>k<th>v<tr><td>%1<td>v%1</table></i><pre>\ncode %1</pre>"
                                "<div class='sidebar-ads'>Buy now</div><ul><li>item<ul><li>deep %1</ul></ul>\n")
                     .arg(i);
    pages.push_back(parts + QStringLiteral("</article>"));

    const HTMLConverter oneParse(std::make_shared<HTMLProcessor>());
    const HTMLConverter twoSteps(std::make_shared<MarkupExtractor>());
    for (const QString& page : pages) {
        const DocumentStructure fast = oneParse.convertHTML(page);
        const DocumentStructure slow = twoSteps.convertHTML(page);
        const QString fastText = MarkdownFormatter::format(fast);
        const QString slowText = MarkdownFormatter::format(slow);
        EXPECT_TRUE(fastText == slowText) << page.left(200).toStdString() << firstDifference(fastText, slowText);
        EXPECT_EQ(fast.metadata(), slow.metadata()) << page.left(200).toStdString();
    }
}

// Bytes that are not UTF-8 and hold NULs are not a page in a single-byte code page.
TEST(HTMLConverter, ContentThatIsNotTextIsRefused) {
    QFile self(QStringLiteral("/proc/self/exe"));
    ASSERT_TRUE(self.open(QIODevice::ReadOnly));
    const QByteArray program = self.read(1 << 20);
    QRandomGenerator generator(51);
    QByteArray noise(1 << 20, Qt::Uninitialized);
    generator.fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
    const QString page = QStringLiteral("<title>Wide</title><p>Sixteen bits of text without a mark, long enough.</p>");
    QByteArray wide;
    for (QChar c : page)
        wide += QByteArray(1, char(c.unicode() & 0xFF)) + QByteArray(1, char(c.unicode() >> 8));
    const struct {
        const char* name;
        QByteArray bytes;
        const char* result;
    } cases[] = {
        {"a program", program, nullptr},
        {"random bytes", noise, nullptr},
        {"UTF-16 LE without a mark", wide, "Sixteen bits of text without a mark, long enough."},
    };
    ScopedTempDir tmp;
    const QString path = tmp.path() + QStringLiteral("/page.html");
    for (const auto& c : cases) {
        ASSERT_TRUE(writeBytes(path, c.bytes));
        if (!c.result) {
            EXPECT_EQ(errorOf(VTDocs::shared().convertFile(QUrl::fromLocalFile(path))),
                      QStringLiteral("Conversion failed: Could not decode HTML data as UTF-8"))
                << c.name;
            EXPECT_EQ(errorOf(VTDocs::shared().convertData(c.bytes, FileType::html)),
                      QStringLiteral("Conversion failed: Could not decode HTML data as UTF-8"))
                << c.name;
        } else {
            EXPECT_EQ(runTask(VTDocs::shared().convertFile(QUrl::fromLocalFile(path))).trimmed(),
                      QString::fromUtf8(c.result))
                << c.name;
        }
    }
}
