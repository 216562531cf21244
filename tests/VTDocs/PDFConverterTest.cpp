#include "DocsTestSupport.h"
#include "RunTask.h"

#include "VTDocs/PDFConverter.h"
#include "VTDocs/VTDocs.h"

#include <gtest/gtest.h>

using testsupport::runTask;

TEST(PDFConverter, HeaderLinesThenPagesInReadingOrder) {
    const std::optional<QString> text = PDFConverter::extractText(fixturePath("field-report.pdf"));
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->startsWith(QStringLiteral("Title: Quarterly Field Report\n\nAuthor: Maren Olsson\n\n"
                                                "Subject: Soil survey results\n\nKeywords: soil, survey\n\n"
                                                "--- Page 1 ---\nFirst page introduces the survey of the valley.\n\n"
                                                // the empty second page keeps its marker
                                                "--- Page 2 ---\n\n\n"
                                                "--- Page 3 ---\nThird page holds two columns below.\n")))
        << text->toStdString();
    // Two columns come out one after the other, never interleaved line by line.
    const qsizetype lastLeft = text->indexOf(QStringLiteral("Left column sentence number 8"));
    const qsizetype firstRight = text->indexOf(QStringLiteral("Right column sentence number 1"));
    ASSERT_GT(lastLeft, 0);
    EXPECT_LT(lastLeft, firstRight);
    for (const QString& line : text->split(u'\n'))
        EXPECT_FALSE(line.contains(u"Left") && line.contains(u"Right")) << line.toStdString();
    EXPECT_FALSE(text->endsWith(u'\n'));
}

TEST(PDFConverter, ThroughTheFacade) {
    const QString markdown =
        runTask(VTDocs::shared().convertFile(QUrl::fromLocalFile(fixturePath("field-report.pdf"))));
    for (const char* part : {"Quarterly Field Report", "Maren Olsson", "soil, survey", "First page introduces",
                             "Right column sentence number 8"})
        EXPECT_TRUE(markdown.contains(QString::fromUtf8(part))) << part << "\n" << markdown.toStdString();

    ScopedTempDir tmp;
    const QString bytesMarkdown =
        runTask(VTDocs::shared().convertData(readBytes(fixturePath("field-report.pdf")), FileType::pdf));
    EXPECT_EQ(bytesMarkdown, markdown);
    EXPECT_TRUE(tmp.entries().isEmpty());
}

TEST(PDFConverter, UnreadableFilesFailCleanly) {
    ScopedTempDir tmp;
    const QByteArray real = readBytes(fixturePath("field-report.pdf"));
    const auto file = [&tmp](const char* name, const QByteArray& bytes) {
        const QString path = tmp.path() + u'/' + QString::fromLatin1(name);
        EXPECT_TRUE(writeBytes(path, bytes));
        return QUrl::fromLocalFile(path);
    };
    const QString failed = QStringLiteral("Conversion failed: Failed to extract text from PDF");
    EXPECT_EQ(errorOf(VTDocs::shared().convertFile(QUrl::fromLocalFile(fixturePath("field-report-encrypted.pdf")))),
              failed);
    EXPECT_EQ(errorOf(VTDocs::shared().convertFile(file("words.pdf", "no PDF in here at all"))), failed);
    EXPECT_EQ(errorOf(VTDocs::shared().convertFile(file("empty.pdf", ""))), failed);
    EXPECT_EQ(errorOf(VTDocs::shared().convertFile(QUrl::fromLocalFile(tmp.path() + QStringLiteral("/none.pdf")))),
              QStringLiteral("File not found"));

    // A cut-off file gives the failure or what can still be read, never a crash.
    for (const qsizetype size : {real.size() / 4, real.size() / 2, real.size() - 100}) {
        const QUrl url = file("cut.pdf", real.left(size));
        try {
            const QString markdown = runTask(VTDocs::shared().convertFile(url));
            EXPECT_TRUE(markdown.contains(u"Page 1") || markdown.contains(u"First page")) << markdown.toStdString();
        } catch (const VTDocsError& e) {
            EXPECT_EQ(e.localizedDescription(), failed);
        }
    }
}
