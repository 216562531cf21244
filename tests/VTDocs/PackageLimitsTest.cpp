#include "DocsTestSupport.h"
#include "PackageSupport.h"

#include "VTDocs/VTDocs.h"

#include <QFileInfo>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// Markup that deflates about a thousand to one, as a bomb's does.
QByteArray bombPart(const QByteArray& open, const QByteArray& item, const QByteArray& close, qint64 size) {
    return open + item.repeated((size - open.size() - close.size()) / item.size()) + close;
}

} // namespace

// Every package format reads its parts through the one bounded entry reader: a part that inflates
// far beyond its compressed size is refused before it is read, and one whose header understates its
// size stops where the declared size ends.
TEST(PackageLimits, InflatingPartsAreRefusedInEveryFormat) {
    ScopedTempDir tmp;
    constexpr qint64 bombSize = 24 * 1024 * 1024;
    const struct {
        const char* format;
        const char* fixture;
        const char* part;
        QByteArray bomb;
        const char* refusal; // what the conversion says, with %1 for the reader's reason
    } formats[] = {
        {"docx", "structure-libreoffice.docx", "word/document.xml",
         bombPart(R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)",
                  "<w:p><w:r><w:t>boom</w:t></w:r></w:p>", "</w:body></w:document>", bombSize),
         "Conversion failed: Failed to extract DOCX: %1"},
        {"pptx", "briefing-pandoc.pptx", "ppt/slides/slide1.xml",
         bombPart(
             R"(<p:sld xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" )"
             R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><p:cSld><p:spTree><p:sp><p:txBody>)",
             "<a:p><a:r><a:t>boom</a:t></a:r></a:p>", "</p:txBody></p:sp></p:spTree></p:cSld></p:sld>", bombSize),
         "Conversion failed: Failed to extract PPTX: %1"},
        {"xlsx", "catch-libreoffice.xlsx", "xl/worksheets/sheet1.xml",
         bombPart(R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)",
                  R"(<row><c t="inlineStr"><is><t>boom</t></is></c></row>)", "</sheetData></worksheet>", bombSize),
         "\n---Sheet1---\n\nError parsing worksheet: %1\n\n"},
    };
    for (const auto& f : formats) {
        const QList<QPair<QString, QByteArray>> real = readPackage(fixturePath(QString::fromLatin1(f.fixture)));
        ASSERT_FALSE(real.isEmpty()) << f.fixture;
        const QString path = tmp.path() + QStringLiteral("/bomb.") + QString::fromLatin1(f.format);
        ASSERT_TRUE(writePackage(path, withEntry(real, QString::fromLatin1(f.part), f.bomb)));
        const QByteArray honest = readBytes(path);
        ASSERT_LT(honest.size(), bombSize / 200) << f.format; // it really is a bomb

        const auto outcome = [&path] {
            try {
                return testsupport::runTask(VTDocs::shared().convertFile(QUrl::fromLocalFile(path)),
                                            std::chrono::minutes(1));
            } catch (const VTDocsError& e) {
                return e.localizedDescription();
            }
        };
        const QString part = QString::fromLatin1(f.part);
        const auto expected = [&f](const QString& reason) { return QString::fromLatin1(f.refusal).arg(reason); };
        const auto contains = [](const QString& text, const QString& wanted) { return text.contains(wanted); };

        // Sizes declared truthfully: refused on the ratio before reading.
        EXPECT_PRED2(contains, outcome(),
                     expected(QStringLiteral("entry \"%1\" unpacks to more than 100 times its size").arg(part)))
            << f.format;

        // A header that understates the size: reading stops where the declared size ends.
        QByteArray lying = honest;
        ASSERT_TRUE(declareSize(lying, f.part, 4096)) << f.format;
        ASSERT_TRUE(writeBytes(path, lying));
        EXPECT_PRED2(contains, outcome(), expected(QStringLiteral("entry \"%1\" is damaged").arg(part))) << f.format;

        // A header that claims a size within the ratio (the part compresses to some 24 KB): the real
        // bytes still count.
        lying = honest;
        ASSERT_TRUE(declareSize(lying, f.part, 3 * 512 * 1024)) << f.format;
        ASSERT_TRUE(writeBytes(path, lying));
        EXPECT_PRED2(contains, outcome(), expected(QStringLiteral("entry \"%1\" is damaged").arg(part))) << f.format;

        // More than the whole archive may unpack to: refused on the declared size alone.
        lying = honest;
        ASSERT_TRUE(declareSize(lying, f.part, 0xF0000000u)) << f.format;
        ASSERT_TRUE(writeBytes(path, lying));
        EXPECT_PRED2(contains, outcome(), expected(QStringLiteral("the archive unpacks to more than 536870912 bytes")))
            << f.format;
    }
}

// Parts that compress well but not like a bomb still read: a real document of a few megabytes.
TEST(PackageLimits, LargeOrdinaryPartsStillRead) {
    ScopedTempDir tmp;
    QByteArray body = R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)";
    for (int i = 0; body.size() < 4 * 1024 * 1024; ++i)
        body += "<w:p><w:r><w:t>Paragraph " + QByteArray::number(i) + " reads " +
                QByteArray::number(i * 7919 % 104729) + "</w:t></w:r></w:p>";
    body += "</w:body></w:document>";
    const QString path = tmp.path() + QStringLiteral("/large.docx");
    ASSERT_TRUE(writePackage(path, withEntry(readPackage(fixturePath("structure-libreoffice.docx")),
                                             QStringLiteral("word/document.xml"), body)));
    // A generous bound: the sanitizers slow four megabytes of XML down a lot.
    const QString markdown =
        testsupport::runTask(VTDocs::shared().convertFile(QUrl::fromLocalFile(path)), std::chrono::minutes(2));
    EXPECT_TRUE(markdown.startsWith(QStringLiteral("\n---Page 1---\n\nParagraph 0 reads 0\n\n")))
        << markdown.left(200).toStdString();
    EXPECT_TRUE(markdown.contains(QStringLiteral("Paragraph 1000 reads ")));
}

// A package written with the 64-bit records of large archives reads as the same package without
// them, in every format (a package of this size is read from memory).
TEST(OfficePackages, Zip64RecordsReadAsPlainOnes) {
    ScopedTempDir tmp;
    for (const char* fixture : {"structure-libreoffice.docx", "briefing-libreoffice.pptx", "catch-libreoffice.xlsx"}) {
        const QList<QPair<QString, QByteArray>> real = readPackage(fixturePath(QString::fromLatin1(fixture)));
        ASSERT_FALSE(real.isEmpty()) << fixture;
        const QString suffix = QFileInfo(QString::fromLatin1(fixture)).suffix();
        const QString plain = tmp.path() + QStringLiteral("/plain.") + suffix;
        const QString wide = tmp.path() + QStringLiteral("/wide.") + suffix;
        ASSERT_TRUE(writePackage(plain, real));
        ASSERT_TRUE(writePackage(wide, real, false, true));
        const QByteArray bytes = readBytes(wide);
        // The first local header carries the 64-bit extra field (tag 1).
        const auto field = [&bytes](qsizetype at) { return uchar(bytes[at]) | uchar(bytes[at + 1]) << 8; };
        ASSERT_TRUE(bytes.startsWith("PK\x03\x04")) << fixture;
        ASSERT_GE(field(28), 4) << fixture;
        EXPECT_EQ(field(30 + field(26)), 1) << fixture;
        const QString markdown = testsupport::runTask(VTDocs::shared().convertFile(QUrl::fromLocalFile(plain)));
        EXPECT_FALSE(markdown.trimmed().isEmpty()) << fixture;
        EXPECT_EQ(testsupport::runTask(VTDocs::shared().convertFile(QUrl::fromLocalFile(wide))).toStdString(),
                  markdown.toStdString())
            << fixture;
    }
}
