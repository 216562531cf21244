/*
 * Checks text and image conversion on literal input: between HTML, Markdown, plain text and RTF,
 * the first image of a page, scaling and PNG encoding, and the choice of a note on disk. The
 * broader cases sit in tables whose loops put the input into SCOPED_TRACE, so a failure names its
 * row. The tests share no state. The RTF test sends its HTML on through the Markdown converter, so
 * a change there can fail it too.
 */
#include "Marlith/Marlith.h"
#include "Rendak/Rendak.h"
#include "Trellin/Trellin.h"

#include "TempEnvironment.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QThread>

#include <gtest/gtest.h>

using Rendak::Markdown;

namespace {
QString md(const QString& html) {
    return Markdown(html).convert();
}
} // namespace

TEST(RendakMarkdown, ConvertsTheCommonElements) {
    struct Case {
        const char* html;
        const char* markdown;
    };
    // Results are compared whole, so spaces and blank lines count. A space before the closing em
    // tag moves outside the asterisks, since Markdown would not close emphasis after a space.
    // Style overrules the tag: a b element with normal weight is not bold, but the span with
    // weight 700 is. A pipe in a table cell is escaped so that it does not start another column.
    const Case cases[] = {
        {"<p>Hello <b>bold</b> and <em>italic </em>text</p>", "Hello **bold** and *italic* text"},
        {"<h2>Title</h2><p>One</p><p>Two</p>", "## Title\n\nOne\n\nTwo"},
        {"<p>See <a href=\"https://example.org/a\">the page</a>.</p>", "See [the page](https://example.org/a)."},
        {"<ul><li>one<ul><li>inner</li></ul></li><li>two</li></ul>", "- one\n\n  - inner\n- two"},
        {"<ol start=\"3\"><li>c</li><li>d</li></ol>", "3. c\n4. d"},
        {"<pre><code>if (x) {\n    y();\n}</code></pre>", "```\nif (x) {\n    y();\n}\n```"},
        {"<table><tr><th>A</th><th>B</th></tr><tr><td>1</td><td>x|y</td></tr></table>",
         "| A | B |\n| --- | --- |\n| 1 | x\\|y |"},
        {"<script>alert(1)</script><style>p{}</style><p>kept</p>", "kept"},
        {"<b style=\"font-weight:normal;\" id=\"docs-internal\"><span style=\"font-weight:700\">Doc</span> text</b>",
         "**Doc** text"},
        {"<p><img src=\"data:image/png;base64,AAAA\" alt=\"inline\"><img src=\"pic.png\" alt=\"p\"></p>",
         "inline![p](pic.png)"},
        {"<blockquote><p>quoted</p></blockquote><hr><p><del>old</del> <code>a*b</code></p>",
         "> quoted\n\n---\n\n~~old~~ `a*b`"},
        {"<html><body><!--StartFragment-->plain words<!--EndFragment--></body></html>", "plain words"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.html);
        EXPECT_EQ(md(QString::fromUtf8(c.html)), QString::fromUtf8(c.markdown));
    }
}

TEST(RendakMarkdown, SurvivesDeepNesting) {
    QString html;
    // Opens 60000 elements and closes none; a converter that recursed once per level would risk
    // running out of stack.
    for (int i = 0; i < 30000; ++i)
        html += QStringLiteral("<div><span>");
    html += QStringLiteral("deep");
    EXPECT_EQ(md(html), QStringLiteral("deep"));
}

TEST(RendakImages, FindsTheFirstImageInDocumentOrder) {
    struct Case {
        const char* html;
        // An empty optional means no image at all, while an image without a src gives an optional
        // holding an empty string.
        std::optional<QString> src;
    };
    // What looks like an image tag inside a script, a comment or a textarea is text and must be
    // passed over. An escaped ampersand in the source comes back decoded.
    const Case cases[] = {
        {"<p>no picture</p>", std::nullopt},
        {"", std::nullopt},
        {"<p><img alt=x></p>", QString()},
        {"<div><p><img src=\"a.png\"></p></div><img src=\"b.png\">", QStringLiteral("a.png")},
        {"<IMG SRC=\"https://x.org/?a=1&amp;b=2\">", QStringLiteral("https://x.org/?a=1&b=2")},
        {"<script>var s = '<img src=\"in-script.png\">';</script><img src=\"real.png\">", QStringLiteral("real.png")},
        {"<!-- <img src=\"comment.png\"> --><textarea><img src=\"text.png\"></textarea>", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.html);
        EXPECT_EQ(Rendak::firstImageSource(QString::fromUtf8(c.html)), c.src);
    }
    QString deep;
    for (int i = 0; i < 200000; ++i)
        deep += QStringLiteral("<div><span>");
    deep += QStringLiteral("<img src=\"deep.png\">");
    EXPECT_EQ(Rendak::firstImageSource(deep), QStringLiteral("deep.png"));
}

TEST(RendakHtml, RendersGithubMarkdownWithoutRawHtml) {
    const QString html = Rendak::Html(QStringLiteral("**Bold** ~~gone~~\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n"
                                                     "<script>alert(1)</script>"))
                             .convert();
    EXPECT_TRUE(html.contains(QStringLiteral("<strong>Bold</strong>")));
    EXPECT_TRUE(html.contains(QStringLiteral("<del>gone</del>")));
    EXPECT_TRUE(html.contains(QStringLiteral("<td>2</td>")));
    EXPECT_FALSE(html.contains(QStringLiteral("<script>")));
    EXPECT_EQ(Rendak::Html(QString()).convert(), QString());
}

TEST(RendakPlainText, DropsTheMarkup) {
    EXPECT_EQ(Rendak::PlainText(QStringLiteral("# Head\n\n**Bold** and [a link](https://x.org) and `code`")).convert(),
              QStringLiteral("Head\n\nBold and a link and code"));
    EXPECT_EQ(Rendak::PlainText(QString()).convert(), QString());
}

TEST(RendakRtf, ReadsParagraphsFormattingAndCharacters) {
    const QByteArray rtf = "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Helvetica;}}{\\colortbl;\\red0\\green0\\blue0;}"
                           "{\\*\\generator Writer;}\\f0 Plain {\\b bold} and {\\i italic}\\par "
                           "Caf\\'e9 \\u8364?uro \\ldblquote q\\rdblquote\\par}";
    const QString html = Rendak::rtfToHtml(rtf);
    EXPECT_FALSE(html.contains(QStringLiteral("Helvetica")));
    EXPECT_FALSE(html.contains(QStringLiteral("Writer")));
    EXPECT_EQ(md(html), QStringLiteral("Plain **bold** and *italic*\n\nCafé €uro “q”"));
    EXPECT_THROW(Rendak::rtfToHtml("just text"), Rendak::RendakError);
}

TEST(Trellin, FitsIntoTheBoxAndEncodesPng) {
    // The longer side decides the scale: 1600 by 400 is halved to 800 by 200, and 300 by 2400 is
    // divided by three. An image that already fits keeps its size and is not enlarged.
    QImage wide(1600, 400, QImage::Format_RGB32);
    wide.fill(Qt::red);
    EXPECT_EQ(Trellin::fitToSize(wide, 800)->size(), QSize(800, 200));
    QImage tall(300, 2400, QImage::Format_RGB32);
    tall.fill(Qt::blue);
    EXPECT_EQ(Trellin::fitToSize(tall, 800)->size(), QSize(100, 800));
    QImage small(300, 200, QImage::Format_RGB32);
    small.fill(Qt::green);
    EXPECT_EQ(Trellin::fitToSize(small, 800)->size(), QSize(300, 200));
    EXPECT_FALSE(Trellin::fitToSize(QImage(), 800));
    EXPECT_FALSE(Trellin::toBase64(QImage()));

    const auto base64 = Trellin::toBase64(small);
    ASSERT_TRUE(base64);
    // PNG is lossless, so a decoded pixel must equal the original exactly.
    const QByteArray png = QByteArray::fromBase64(base64->toLatin1());
    EXPECT_TRUE(png.startsWith("\x89PNG"));
    EXPECT_EQ(QImage::fromData(png).pixel(10, 10), small.pixel(10, 10));
}

TEST(Marlith, ReadsTheNewestNote) {
    testsupport::TempEnvironment env;
    EXPECT_EQ(Marlith::read(), QString());
    const QString folder = env.dataHome() + QStringLiteral("/Vantiro/notes/VT Notes/");
    ASSERT_TRUE(testsupport::writeFile(folder + QStringLiteral("old.html"), "<p>old</p>"));
    ASSERT_TRUE(testsupport::writeFile(folder + QStringLiteral("new.html"), "<p>new</p>"));
    QFile old(folder + QStringLiteral("old.html"));
    ASSERT_TRUE(old.open(QIODevice::ReadWrite));
    // Both files are written within moments of each other, so the modification time is set a day
    // back to make the order certain. Qt needs the file open for this.
    old.setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime);
    EXPECT_EQ(Marlith::read(), QStringLiteral("<p>new</p>"));
}
