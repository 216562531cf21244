#include "ConsoleCapture.h"
#include "DocsTestSupport.h"
#include "RunTask.h"

#include "VTDocs/RTFConverter.h"
#include "VTDocs/RTFReader.h"
#include "VTDocs/TextPostProcessor/TextPostProcessor.h"
#include "VTDocs/VTDocs.h"

#include <QElapsedTimer>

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
        {"table.rtf", QStringLiteral("Name\tQty\nApples\t3\nAfter the table.\n")},
        // LibreOffice writes the inner row's end inside the skipped nested-table properties; the
        // outer row it sits in has two more empty cells.
        {"nested-table.rtf", QStringLiteral("Outer A\nIn 1\tIn 2\n\t\t\nOuter B\tOuter C\nAfter\n")},
        {"truncated.rtf", QStringLiteral("Hello world, the document stops here")},
        {"shift-jis.rtf", QStringLiteral("あい kana\n")},
    };
    for (const auto& c : cases) {
        testsupport::ConsoleCapture console;
        const QString path = fixturePath(QString::fromLatin1(c.file));
        EXPECT_EQ(RTFConverter::readText(path), QStringLiteral("--- Page 1 ---\n") + c.text) << c.file;
        EXPECT_TRUE(console.lines().isEmpty()) << c.file;
    }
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

    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(RTFReader::plainText(deep), QStringLiteral("inside"));
    EXPECT_EQ(RTFReader::plainText(binary), QStringLiteral("before"));
    EXPECT_TRUE(RTFReader::plainText(markers).has_value());
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_FALSE(RTFReader::plainText("rtf1 but no brace").has_value());
    EXPECT_FALSE(RTFReader::plainText("").has_value());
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
