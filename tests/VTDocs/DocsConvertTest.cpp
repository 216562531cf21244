// The command-line converter built from the document module, run as a whole process on files that
// the test makes.
#include "DocsTestSupport.h"
#include "TestPaths.h"

#include <QFile>
#include <QProcess>

#include <sys/resource.h>

#include <gtest/gtest.h>

namespace {

struct Outcome {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Outcome convert(const QString& path) {
    QProcess process;
    process.start(testsupport::buildPath("bench/DocsConvert"), {path});
    Outcome run;
    if (!process.waitForStarted() || !process.waitForFinished(600'000))
        return run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// The largest resident size of a child this process has waited for, in bytes.
qint64 childrenPeakBytes() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return qint64(usage.ru_maxrss) * 1024;
}

} // namespace

// Each in a process of its own, so the children's peak is this test's child's.
TEST(DocsConvert, ASparseTextOfTwoGigabytesIsRefusedUnread) {
    ScopedTempDir tmp;
    const QString path = tmp.path() + QStringLiteral("/huge.txt");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(qint64(2) << 30));
    }
    const Outcome run = convert(path);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "Conversion failed: Failed to read text file\n");
    EXPECT_TRUE(run.out.contains("Text file of 2147483648 bytes refused: the limit is 67108864 bytes\n"))
        << run.out.toStdString();
    // Reading it would have taken gigabytes.
    EXPECT_LT(childrenPeakBytes(), qint64(512) << 20);
}

TEST(DocsConvert, ASixtyMegabyteTextStillConverts) {
    ScopedTempDir tmp;
    const QString path = tmp.path() + QStringLiteral("/long.txt");
    // Paragraphs of a megabyte each: the post-processor's cost goes with the number of lines, and a
    // sanitized build takes minutes over a million short ones.
    const QByteArray words = QByteArray("plain words of a long report go on and on ").repeated(24000);
    QByteArray text;
    text.reserve(60'000'000 + 2 * words.size());
    for (int i = 0; text.size() < 60'000'000; ++i)
        text += "Paragraph " + QByteArray::number(i) + " " + words.trimmed() + ".\n\n";
    text += "The last words of the report.\n";
    ASSERT_TRUE(writeBytes(path, text));
    const Outcome run = convert(path);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("Paragraph 0 plain words of a long report"));
    EXPECT_TRUE(run.out.contains("The last words of the report."));
    EXPECT_GT(run.out.size(), 50'000'000);
}
