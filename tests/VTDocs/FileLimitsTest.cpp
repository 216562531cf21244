/*
 * Checks the size limits on input files and on the output of an external tool, from the bare
 * comparison up to whole conversions. A refusal shows in two places, the value or error the caller
 * gets and a line on the console, so a ConsoleCapture has to stand before the call under test. Two
 * caps are in play: textBytes for text and HTML, documentBytes for RTF and PDF. Oversized inputs
 * are sparse files, which makes a 2 GB case cheap to set up.
 */
#include "ConsoleCapture.h"
#include "DocsTestSupport.h"
#include "RunTask.h"

#include "VTDocs/DOCConverter.h"
#include "VTDocs/FileLimits.h"
#include "VTDocs/RTFConverter.h"
#include "VTDocs/TextConverter.h"
#include "VTDocs/VTDocs.h"

#include <QFile>

#include <gtest/gtest.h>

using testsupport::ConsoleCapture;

namespace {

// A file of `size` bytes that takes no room on disk.
bool sparse(const QString& path, qint64 size) {
    // resize() extends the new, empty file without writing data, and the extended part reads back
    // as zero bytes. The RTF fallback test below relies on that content not being RTF.
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.resize(size);
}

// The console line expected for a refusal. One byte past the text cap gives "Text file of 67108865
// bytes refused: the limit is 67108864 bytes".
QString refusal(const char* what, qint64 size, qint64 cap) {
    return QStringLiteral("%1 of %2 bytes refused: the limit is %3 bytes")
        .arg(QLatin1StringView(what))
        .arg(size)
        .arg(cap);
}

} // namespace

TEST(FileLimits, SizesAgainstTheCap) {
    // The cap itself is allowed and one byte more is not; a negative size is refused as well. 2 <<
    // 30 is 2147483648, one more than a signed 32-bit integer holds, so these rows would also
    // expose a size narrowed to int. The qint64 cast keeps the shift itself from overflowing.
    const struct {
        qint64 size;
        qint64 cap;
        bool allowed;
    } cases[] = {
        {0, FileLimits::textBytes, true},
        {60'000'000, FileLimits::textBytes, true},
        {FileLimits::textBytes, FileLimits::textBytes, true},
        {FileLimits::textBytes + 1, FileLimits::textBytes, false},
        {qint64(2) << 30, FileLimits::textBytes, false},
        {qint64(2) << 30, FileLimits::documentBytes, false},
        {FileLimits::documentBytes, FileLimits::documentBytes, true},
        {-1, FileLimits::textBytes, false},
    };
    EXPECT_EQ(FileLimits::textBytes, 64 * 1024 * 1024);
    for (const auto& c : cases) {
        // A new capture for each case, so the lines compared come from this one call.
        ConsoleCapture console;
        EXPECT_EQ(FileLimits::allows(c.size, c.cap, QStringLiteral("Text file")), c.allowed) << c.size;
        // One line that gives the size when refused, nothing otherwise.
        EXPECT_EQ(console.lines(), c.allowed ? QStringList() : QStringList{refusal("Text file", c.size, c.cap)})
            << c.size;
    }
}

TEST(FileLimits, ReadsOnlyRegularFilesWithinTheCap) {
    ScopedTempDir tmp;
    const QString ten = tmp.path() + QStringLiteral("/ten");
    ASSERT_TRUE(writeBytes(ten, "0123456789"));
    const QString empty = tmp.path() + QStringLiteral("/empty");
    ASSERT_TRUE(writeBytes(empty, {}));
    const QString zero = tmp.path() + QStringLiteral("/zero");
    // The link has an ordinary name in an ordinary folder, so the refusal has to look at what the
    // link leads to.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zero));
    const struct {
        const char* name;
        QString path;
        qint64 cap;
        // An empty optional means refused, while an empty array is the valid content of an empty
        // file; the two must stay distinct.
        std::optional<QByteArray> bytes;
        // The message gives the cap in whole megabytes, so the 9-byte cap of the second case reads
        // as "0 MB".
        QString why;
    } cases[] = {
        {"at the cap", ten, 10, QByteArray("0123456789"), {}},
        {"past the cap", ten, 9, std::nullopt, QStringLiteral("The file is larger than 0 MB.")},
        {"empty", empty, 10, QByteArray(), {}},
        {"missing", tmp.path() + QStringLiteral("/absent"), 10, std::nullopt,
         QStringLiteral("The file does not exist.")},
        {"a folder", tmp.path(), 10, std::nullopt, QStringLiteral("It is not a regular file.")},
        // Size 0 to stat, endless to read.
        {"a device behind a link", zero, 10, std::nullopt, QStringLiteral("It is not a regular file.")},
    };
    for (const auto& c : cases) {
        // Starts empty for each case, so a successful read is also shown to leave no reason
        // behind.
        QString why;
        EXPECT_EQ(FileLimits::read(c.path, c.cap, QStringLiteral("Text file"), &why), c.bytes) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
    }
}

TEST(FileLimits, ATextPastTheCapIsRefusedBeforeItIsRead) {
    ScopedTempDir tmp;
    const struct {
        const char* name;
        qint64 size;
        const char* what;
        qint64 cap;
        // HTML passes the reason for the refusal on to the user, while text, RTF and PDF keep
        // their general message. For those, the console line is what shows that size was the
        // cause.
        const char* error;
    } cases[] = {
        {"huge.txt", qint64(2) << 30, "Text file", FileLimits::textBytes,
         "Conversion failed: Failed to read text file"},
        {"just-past.md", FileLimits::textBytes + 1, "Text file", FileLimits::textBytes,
         "Conversion failed: Failed to read text file"},
        {"huge.rtf", qint64(2) << 30, "RTF file", FileLimits::documentBytes,
         "Conversion failed: Failed to read RTF file"},
        {"huge.html", qint64(2) << 30, "HTML file", FileLimits::textBytes,
         "Conversion failed: Failed to read HTML file: The file is larger than 64 MB."},
        {"huge.pdf", qint64(2) << 30, "PDF file", FileLimits::documentBytes,
         "Conversion failed: Failed to extract text from PDF"},
    };
    for (const auto& c : cases) {
        const QString path = tmp.path() + u'/' + QLatin1StringView(c.name);
        ASSERT_TRUE(sparse(path, c.size)) << c.name;
        ConsoleCapture console;
        EXPECT_EQ(errorOf(VTDocs::shared().convertFile(QUrl::fromLocalFile(path))), QLatin1StringView(c.error))
            << c.name;
        // Exactly one line is expected: the conversion ends at the refusal and does not go on to a
        // fallback that would log again.
        EXPECT_EQ(console.lines(), QStringList{refusal(c.what, c.size, c.cap)}) << c.name;
    }
}

TEST(FileLimits, AnRTFReadAsRawTextIsHeldToTheTextCap) {
    ScopedTempDir tmp;
    // Not RTF, so the raw-byte fallback would make all of it the text.
    const QString path = tmp.path() + QStringLiteral("/large.rtf");
    // One byte past the text cap but within the document cap, so the file gets through the first
    // check and is parsed as RTF. Only when that fails does the raw-text fallback apply the
    // smaller limit.
    ASSERT_TRUE(sparse(path, FileLimits::textBytes + 1));
    ConsoleCapture console;
    EXPECT_EQ(errorOf(VTDocs::shared().convertFile(QUrl::fromLocalFile(path))),
              QStringLiteral("Conversion failed: Failed to extract text from RTF file"));
    // The order shows the path taken: first the failed parse, then the refusal, whose label
    // differs from the "RTF file" used when the document cap refuses.
    EXPECT_EQ(console.lines(),
              (QStringList{QStringLiteral("NSAttributedString RTF parsing failed, trying fallback methods"),
                           refusal("RTF file read as text", FileLimits::textBytes + 1, FileLimits::textBytes)}));
}

TEST(FileLimits, AToolThatWritesPastTheCapIsStopped) {
    ScopedTempDir tmp;
    const QString flooding = tmp.path() + QStringLiteral("/flooding");
    // exec replaces the shell with yes, so the process that was started is the one that writes,
    // and stopping it leaves no child running.
    ASSERT_TRUE(writeBytes(flooding, "#!/bin/sh\nexec yes 'one more line of a document that never ends'\n"));
    // writeBytes creates a plain file, which could not be started as a program without the execute
    // permission.
    QFile::setPermissions(flooding, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Both tool paths lead to the flooding script, so it does not matter which one is picked. The
    // last value lowers the output cap to 1 << 20 bytes, the "1 MB" of the expected message.
    DOCConverter::Tools tools{flooding, flooding, std::chrono::seconds(120), qint64(1) << 20};
    EXPECT_EQ(errorOf(DOCConverter(tools).convertToMarkdown(QUrl::fromLocalFile(fixturePath("report.doc")), {})),
              QStringLiteral("Conversion failed: Failed to convert DOC file: flooding wrote more than 1 MB and was "
                             "stopped"));
    // The real cap lets a real document through.
    EXPECT_EQ(DOCConverter::Tools().outputCap, FileLimits::textBytes);
}
