// The pasteboard's content on its own: the image a copy carries, in each of the forms it can take,
// and its text in UTF-16 HTML as some browsers write it.
#include "focus/PasteboardContent.h"

#include "FakePasteboard.h"

#include "RunTask.h"
#include "TempEnvironment.h"
#include "TestPaths.h"

#include <iostream>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

QByteArray png(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkMagenta);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

TEST(PasteboardContent, TheImageOfACopyInEachOfItsForms) {
    testsupport::TempEnvironment env;
    const QString file = QDir(env.home()).filePath(QStringLiteral("picture.png"));
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(png(12, 9));
    }
    struct Case {
        const char* name;
        Pasteboard::Items items;
        QSize size; // empty: no image
    };
    const Case cases[] = {
        {"a local image file named in the URI list",
         {{QStringLiteral("text/uri-list"), QUrl::fromLocalFile(file).toEncoded() + "\r\n"}},
         QSize(12, 9)},
        {"a URI list naming something else", {{QStringLiteral("text/uri-list"), "https://example.org/x.png\r\n"}}, {}},
        {"image data", {{QStringLiteral("image/png"), png(7, 5)}}, QSize(7, 5)},
        {"an inline image in HTML",
         {{QStringLiteral("text/html"), "<p>x</p><img src=\"data:image/png;base64," + png(3, 2).toBase64() + "\">"}},
         QSize(3, 2)},
        {"a local file named by HTML",
         {{QStringLiteral("text/html"), "<img src=\"" + QUrl::fromLocalFile(file).toEncoded() + "\">"}},
         QSize(12, 9)},
        {"HTML without an image", {{QStringLiteral("text/html"), "<p>words</p>"}}, {}},
        {"plain text", {{QStringLiteral("text/plain"), "words"}}, {}},
    };
    for (const Case& c : cases) {
        FakePasteboard pasteboard;
        pasteboard.externalChange(c.items);
        const std::optional<QImage> image = testsupport::runTask(PasteboardContent::readImage(pasteboard));
        EXPECT_EQ(image ? image->size() : QSize(), c.size) << c.name;
    }
}

TEST(PasteboardContent, Utf16HtmlWithItsByteOrderMarkIsRead) {
    FakePasteboard pasteboard;
    const auto utf16 = [](const QString& text) {
        QStringEncoder encoder(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
        return QByteArray(encoder.encode(text));
    };
    pasteboard.externalChange({{QStringLiteral("text/html"), utf16(QStringLiteral("<p>Grüße <b>alle</b></p>"))}});
    // Its byte order mark is no character of the selection.
    EXPECT_EQ(testsupport::runTask(PasteboardContent::readText(pasteboard)), QStringLiteral("Grüße **alle**"));
    // Nor does it hide the image the HTML names.
    pasteboard.externalChange(
        {{QStringLiteral("text/html"), utf16(QStringLiteral("<img src=\"data:image/png;base64,") +
                                             QString::fromLatin1(png(4, 3).toBase64()) + QStringLiteral("\">"))}});
    const std::optional<QImage> image = testsupport::runTask(PasteboardContent::imageFromHtml(pasteboard));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(4, 3));
}

// The selection says what the copied text says: Markdown from the HTML only where it keeps all of
// the plain text's words and signs, and never a character the owner did not copy.
TEST(PasteboardContent, TheRichTextIsTakenOnlyWhenItSaysWhatThePlainTextSays) {
    const auto fixture = [](const char* name) {
        QFile file(testsupport::sourcePath((std::string("tests/fixtures/focus/") + name).c_str()));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    struct Case {
        const char* name;
        QByteArray html, plain;
        QString selected;
    };
    const Case cases[] = {
        // Copied from LibreOffice Writer: its HTML ends in a NUL, and Markdown would read 2*3*4 as emphasis.
        {"Writer's copy", fixture("writer-copy.html"), fixture("writer-copy.txt"),
         QStringLiteral("Costs & benefits: bold claim and 2*3*4 stars.\nSecond line.")},
        {"Writer's copy without the stars",
         QByteArray(fixture("writer-copy.html")).replace("2*3*4 stars", "three stars"),
         QByteArray(fixture("writer-copy.txt")).replace("2*3*4 stars", "three stars"),
         QStringLiteral("Costs & benefits: **bold claim** and three stars.\n\nSecond line.")},
        {"asterisks that Markdown reads as emphasis", "<p>Use <b>a</b> *wild* card</p>", "Use a *wild* card",
         QStringLiteral("Use a *wild* card")},
        {"rich text that keeps everything", "<p>A <b>bold</b> word &amp; a <i>slanted</i> one</p>",
         "A bold word & a slanted one", QStringLiteral("A **bold** word & a *slanted* one")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.html.isEmpty());
        FakePasteboard pasteboard;
        pasteboard.externalChange({{QStringLiteral("text/plain"), c.plain}, {QStringLiteral("text/html"), c.html}});
        const std::optional<QString> text = testsupport::runTask(PasteboardContent::readText(pasteboard));
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, c.selected);
        EXPECT_FALSE(text->contains(QChar(0xFFFD)));
    }
}
