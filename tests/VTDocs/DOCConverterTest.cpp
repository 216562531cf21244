#include "ConsoleCapture.h"
#include "DocsTestSupport.h"
#include "RunTask.h"

#include "VTDocs/DOCConverter.h"
#include "VTDocs/VTDocs.h"

#include <gtest/gtest.h>

using testsupport::ConsoleCapture;
using testsupport::runTask;

namespace {

QString writeScript(const QString& path, const QByteArray& body) {
    EXPECT_TRUE(writeBytes(path, "#!/bin/sh\n" + body + "\n"));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

} // namespace

TEST(DOCConverter, WordFileWithTableAndNonASCIIText) {
    const QString raw = DOCConverter().extractText(fixturePath("report.doc"));
    EXPECT_TRUE(raw.startsWith(QStringLiteral("--- Page 1 ---\n"))) << raw.toStdString();
    for (const char* part :
         {"Ærøskøbing", "Привет, 日本語", "paid 42 € for it", "Brünnen", "812 m", "End of the long document."})
        EXPECT_TRUE(raw.contains(QString::fromUtf8(part))) << part;
    // Unwrapped: a paragraph stays on one line.
    EXPECT_TRUE(raw.contains(QStringLiteral("it. Grüße aus Zürich")));

    const QString markdown = runTask(VTDocs::shared().convertFile(QUrl::fromLocalFile(fixturePath("report.doc"))));
    EXPECT_TRUE(markdown.contains(QStringLiteral("Ærøskøbing"))) << markdown.toStdString();
}

TEST(DOCConverter, ShortFileRefusedByAntiwordIsReadByCatdoc) {
    EXPECT_EQ(DOCConverter().extractText(fixturePath("short-note.doc")).trimmed(),
              QStringLiteral("--- Page 1 ---\nKurze Notiz: Grüße an Søren."));
}

TEST(DOCConverter, MissingToolsFallBack) {
    ScopedTempDir tmp;
    const QString absent = tmp.path() + QStringLiteral("/no-such-tool");
    {
        ConsoleCapture console;
        const QString text =
            DOCConverter({absent, QStringLiteral("/usr/bin/catdoc")}).extractText(fixturePath("report.doc"));
        EXPECT_TRUE(text.startsWith(QStringLiteral("--- Page 1 ---\n")));
        EXPECT_TRUE(text.contains(QStringLiteral("Ærøskøbing")));
        EXPECT_EQ(console.lines(),
                  QStringList{QStringLiteral("textutil failed, trying alternative extraction method")});
    }
    {
        ConsoleCapture console;
        EXPECT_EQ(DOCConverter({absent, absent}).extractText(fixturePath("report.doc")),
                  DOCConverter::lastResortNotice);
        ASSERT_EQ(console.lines().size(), 2);
        EXPECT_TRUE(console.lines().at(1).startsWith(QStringLiteral("Alternative extraction failed: ")));
    }
}

TEST(DOCConverter, ToolFailuresAndTimeOuts) {
    ScopedTempDir tmp;
    const QString failing = writeScript(tmp.path() + QStringLiteral("/failing"), "echo 'broken header' >&2; exit 3");
    const QString silent = writeScript(tmp.path() + QStringLiteral("/silent"), "exit 4");
    const QString hanging = writeScript(tmp.path() + QStringLiteral("/hanging"), "exec sleep 60");
    const QUrl doc = QUrl::fromLocalFile(fixturePath("report.doc"));

    EXPECT_EQ(errorOf(DOCConverter({failing, failing}).convertToMarkdown(doc, {})),
              QStringLiteral("Conversion failed: Failed to convert DOC file: Conversion failed: textutil error: "
                             "broken header\n"));
    EXPECT_EQ(errorOf(DOCConverter({silent, silent}).convertToMarkdown(doc, {})),
              QStringLiteral("Conversion failed: Failed to convert DOC file: Conversion failed: textutil failed with "
                             "exit code 4"));

    EXPECT_EQ(errorOf(DOCConverter({hanging, hanging, std::chrono::milliseconds(300)}).convertToMarkdown(doc, {})),
              QStringLiteral("Conversion failed: Failed to convert DOC file: hanging did not finish within 0.3 "
                             "seconds and was stopped"));

    EXPECT_EQ(errorOf(VTDocs::shared().convertFile(QUrl::fromLocalFile(tmp.path() + QStringLiteral("/none.doc")))),
              QStringLiteral("File not found"));
}

TEST(DOCConverter, PathsWithSpacesAndLeadingDash) {
    ScopedTempDir tmp;
    const QString name = QStringLiteral("-w 80 my report.doc");
    ASSERT_TRUE(QFile::copy(fixturePath("report.doc"), tmp.path() + u'/' + name));
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(tmp.path()));
    QString text;
    EXPECT_NO_THROW(text = DOCConverter().extractText(name));
    QDir::setCurrent(previous);
    EXPECT_TRUE(text.contains(QStringLiteral("Ærøskøbing"))) << text.toStdString();
}

TEST(DOCConverter, AcceptsOnlyDoc) {
    for (int i = FileType::pdf; i <= FileType::unknown; ++i) {
        const FileType type = FileType(FileType::Value(i));
        EXPECT_EQ(DOCConverter().canConvert(type), type == FileType::doc) << type.rawValue().toStdString();
    }
}
