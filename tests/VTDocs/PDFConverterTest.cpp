#include "DocsTestSupport.h"
#include "FailingThreadStarts.h"
#include "RunTask.h"

#include "VTDocs/PDFConverter.h"
#include "VTDocs/VTDocs.h"

#include <QFont>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <algorithm>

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

namespace {

// A sentence of its own for every page and line, so no body line repeats from page to page.
QString bodySentence(int page, int line) {
    static const QStringList words{"valley", "river",   "stone",  "survey", "water", "meadow",  "north", "measure",
                                   "slope",  "record",  "season", "bank",   "cloud", "gravel",  "ridge", "marsh",
                                   "spring", "orchard", "hedge",  "quarry", "dune",  "harbour", "moor",  "brook"};
    QStringList picked;
    for (int i = 0; i < 8; ++i)
        picked.append(words[(page * 11 + line * 7 + i * (page + line + 3)) % words.size()]);
    return picked.join(u' ') + u'.';
}

// A manual of the given pages written by Qt's PDF writer: a running header row with the title at
// the left and "N / pages" at the right, two paragraphs below it.
void writeManual(const QString& path, int pages) {
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setResolution(72);
    QPainter painter(&writer);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(10);
    painter.setFont(font);
    for (int p = 1; p <= pages; ++p) {
        if (p > 1)
            writer.newPage();
        const int width = writer.width();
        painter.drawText(QRect(40, 30, 200, 14), Qt::AlignLeft, QStringLiteral("Field Manual"));
        painter.drawText(QRect(width - 140, 30, 100, 14), Qt::AlignRight, QStringLiteral("%1 / %2").arg(p).arg(pages));
        for (int l = 0; l < 6; ++l)
            painter.drawText(QRect(40, 90 + 14 * l, width - 80, 14), Qt::AlignLeft, bodySentence(p, l));
    }
}

} // namespace

TEST(PDFConverter, RunningHeaderRowIsReadAsOneLineAndGoes) {
    ScopedTempDir tmp;
    const QString path = tmp.path() + QStringLiteral("/manual.pdf");
    constexpr int pages = 12;
    writeManual(path, pages);
    const std::optional<QString> text = PDFConverter::extractText(path);
    ASSERT_TRUE(text);
    for (int p = 1; p <= pages; ++p) {
        const QString marker = QStringLiteral("--- Page %1 ---\n").arg(p);
        // The row comes first on every page, left to right, whatever order the text layer holds.
        EXPECT_TRUE(text->contains(marker + QStringLiteral("Field Manual %1 / %2\n\n").arg(p).arg(pages)))
            << p << "\n"
            << text->toStdString();
    }
    const QString markdown = runTask(VTDocs::shared().convertFile(QUrl::fromLocalFile(path)));
    EXPECT_FALSE(markdown.contains(QStringLiteral("Field Manual"))) << markdown.toStdString();
    EXPECT_FALSE(markdown.contains(QStringLiteral(" / %1").arg(pages))) << markdown.toStdString();
    for (int p = 1; p <= pages; ++p) {
        for (int l = 0; l < 6; ++l)
            EXPECT_TRUE(markdown.contains(bodySentence(p, l))) << p << l << "\n" << markdown.toStdString();
    }
}

// A stretch of pages whose thread cannot start (a limit on threads) is read on the calling thread:
// the text is the one the threads give, when no thread starts and when one fails after another
// started.
TEST(PDFConverter, PagesWhoseThreadCannotStartAreReadHere) {
    ScopedTempDir tmp;
    const QString path = tmp.path() + QStringLiteral("/long manual.pdf");
    constexpr int pages = 128; // four stretches
    writeManual(path, pages);
    const std::optional<QString> text = PDFConverter::extractText(path);
    ASSERT_TRUE(text);
    ASSERT_TRUE(text->contains(bodySentence(pages, 5))) << text->right(2000).toStdString();
    for (const int failingFrom : {1, 2}) {
        const FailingThreadStarts failing(failingFrom);
        EXPECT_EQ(PDFConverter::extractText(path), text) << failingFrom;
    }
}

TEST(PDFConverter, ShortChaptersLoseTheirRunningHeaders) {
    // Laid out as a printed manual is: a chapter's first page opens with its numbered heading and
    // has its folio alone at the foot, its other pages "Chapter N: title" at the left and the folio
    // at the right. Chapters of one to five pages, so no header lasts the whole comparison window.
    ScopedTempDir tmp;
    const QString path = tmp.path() + QStringLiteral("/chapters.pdf");
    const std::vector<int> starts{1, 3, 4, 7, 12, 13};
    const QStringList titles{"Getting started", "Soils and stones", "Water", "Measuring slopes", "Maps", "Records"};
    constexpr int pages = 15;
    constexpr int folioOffset = 4; // the front matter's pages are numbered apart
    {
        QPdfWriter writer(path);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setResolution(72);
        QPainter painter(&writer);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(10);
        painter.setFont(font);
        for (int p = 1; p <= pages; ++p) {
            if (p > 1)
                writer.newPage();
            const int width = writer.width();
            const int chapter = int(std::upper_bound(starts.begin(), starts.end(), p) - starts.begin());
            const QString folio = QString::number(p + folioOffset);
            if (std::find(starts.begin(), starts.end(), p) != starts.end()) {
                painter.drawText(QRect(40, 40, width - 80, 20), Qt::AlignLeft,
                                 QStringLiteral("%1 %2").arg(chapter).arg(titles[chapter - 1]));
                painter.drawText(QRect(width / 2 - 20, writer.height() - 40, 40, 14), Qt::AlignHCenter, folio);
            } else {
                painter.drawText(QRect(40, 30, 300, 14), Qt::AlignLeft,
                                 QStringLiteral("Chapter %1: %2").arg(chapter).arg(titles[chapter - 1]));
                painter.drawText(QRect(width - 140, 30, 100, 14), Qt::AlignRight, folio);
            }
            for (int l = 0; l < 6; ++l)
                painter.drawText(QRect(40, 90 + 14 * l, width - 80, 14), Qt::AlignLeft, bodySentence(p, l));
        }
    }
    const QString markdown = runTask(VTDocs::shared().convertFile(QUrl::fromLocalFile(path)));
    EXPECT_FALSE(markdown.contains(QStringLiteral("Chapter "))) << markdown.toStdString();
    for (size_t c = 0; c < starts.size(); ++c)
        EXPECT_EQ(markdown.count(QStringLiteral("%1 %2").arg(c + 1).arg(titles[int(c)])), 1) << c << "\n"
                                                                                             << markdown.toStdString();
    for (int p = 1; p <= pages; ++p) {
        for (int l = 0; l < 6; ++l)
            EXPECT_TRUE(markdown.contains(bodySentence(p, l))) << p << l << "\n" << markdown.toStdString();
    }
}
