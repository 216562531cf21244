#include "VTDocs/DOCConverter.h"

#include "VTDocs/OffThread.h"
#include "VTDocs/PageMarker.h"
#include "VTDocs/TextDecoding.h"
#include "VTDocs/TextPostProcessor/TextPostProcessor.h"
#include "VTDocs/VTDocsError.h"
#include "platform/Console.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <limits>
#include <stdexcept>

const QString DOCConverter::lastResortNotice =
    QStringLiteral("--- Page 1 ---\nThe contents of this DOC file could not be extracted. The file may be corrupted, "
                   "password-protected, or in an unsupported format.");

namespace {

struct ToolResult {
    bool started = false;
    QString startError;
    int exitCode = 0;
    bool crashed = false;
    QByteArray output;
    QByteArray errors;
};

struct ToolTimedOut : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void stop(QProcess& process) {
    process.kill();
    process.waitForFinished();
}

// Runs the tool with an argument list (no shell); both pipes are drained while it runs. A tool that
// outlives the time-out, or writes more than the cap, is killed.
ToolResult run(const QString& program, const QStringList& arguments, std::chrono::milliseconds timeout,
               qint64 outputCap) {
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    ToolResult result;
    process.start(program, arguments, QIODevice::ReadOnly);
    if (!process.waitForStarted()) {
        result.startError = process.errorString();
        return result;
    }
    result.started = true;
    const QString name = QFileInfo(program).fileName();
    QElapsedTimer clock;
    clock.start();
    const auto tooMuch = [&] {
        return ToolTimedOut(
            QStringLiteral("%1 wrote more than %2 MB and was stopped").arg(name).arg(outputCap >> 20).toStdString());
    };
    // Woken by each piece of output, so that what is held never passes the cap by much.
    while (process.state() != QProcess::NotRunning) {
        const qint64 left = qint64(timeout.count()) - clock.elapsed();
        if (left <= 0) {
            stop(process);
            throw ToolTimedOut(QStringLiteral("%1 did not finish within %2 seconds and was stopped")
                                   .arg(name)
                                   .arg(double(timeout.count()) / 1000.0)
                                   .toStdString());
        }
        const int wait = int(qMin<qint64>(left, std::numeric_limits<int>::max()));
        const bool more = process.waitForReadyRead(wait);
        result.errors += process.readAllStandardError();
        if (process.bytesAvailable() > outputCap || result.errors.size() > outputCap) {
            stop(process);
            throw tooMuch();
        }
        // Out of time, or its output closed while it runs: only its exit is left to wait for.
        const qint64 rest = qint64(timeout.count()) - clock.elapsed();
        if (!more && rest > 0 && process.state() != QProcess::NotRunning)
            process.waitForFinished(int(qMin<qint64>(rest, std::numeric_limits<int>::max())));
    }
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.exitCode = result.crashed ? -1 : process.exitCode();
    result.output = process.readAllStandardOutput();
    result.errors += process.readAllStandardError();
    if (result.output.size() > outputCap || result.errors.size() > outputCap)
        throw tooMuch();
    return result;
}

// antiword's answer for a Word file with only a few hundred characters of text.
bool refusedAsTooSmall(const ToolResult& result) {
    return result.exitCode != 0 && result.errors.contains("too small");
}

} // namespace

QString DOCConverter::extractWithCatdoc(const QString& path) const {
    const ToolResult result =
        run(m_tools.catdoc, {QStringLiteral("-d"), QStringLiteral("utf-8"), QStringLiteral("-w"), path},
            m_tools.timeout, m_tools.outputCap);
    if (!result.started) {
        Console::line(QStringLiteral("Alternative extraction failed: ") + result.startError);
        return lastResortNotice;
    }
    const std::optional<QString> text = TextDecoding::utf8(result.output);
    if (result.exitCode != 0 || !text || text->trimmed().isEmpty())
        return lastResortNotice;
    return QStringLiteral("--- Page 1 ---\n") + *text;
}

QString DOCConverter::extractWithAntiword(const QString& path) const {
    const ToolResult result =
        run(m_tools.antiword,
            {QStringLiteral("-m"), QStringLiteral("UTF-8.txt"), QStringLiteral("-w"), QStringLiteral("0"), path},
            m_tools.timeout, m_tools.outputCap);
    if (!result.started) {
        Console::line(QStringLiteral("textutil failed, trying alternative extraction method"));
        return extractWithCatdoc(path);
    }
    if (result.exitCode == 0) {
        std::optional<QString> text = TextDecoding::utf8(result.output);
        if (!text)
            text = TextDecoding::macRoman(result.output);
        if (!text)
            throw VTDocsError::conversionFailed(QStringLiteral("Unable to decode textutil output"));
        return ensurePageMarker(*text);
    }
    if (refusedAsTooSmall(result)) {
        // catdoc reads the short files antiword refuses.
        const QString text = extractWithCatdoc(path);
        if (text != lastResortNotice)
            return text;
    }
    const std::optional<QString> errors = TextDecoding::utf8(result.errors);
    if (errors && !errors->isEmpty())
        throw VTDocsError::conversionFailed(QStringLiteral("textutil error: ") + *errors);
    throw VTDocsError::conversionFailed(QStringLiteral("textutil failed with exit code ") +
                                        QString::number(result.exitCode));
}

QString DOCConverter::extractText(const QString& path) const {
    const QFileInfo info(path);
    if (!info.exists())
        throw VTDocsError::fileNotFound();
    try {
        // An absolute path never starts with "-", so no tool reads it as an option.
        return extractWithAntiword(info.absoluteFilePath());
    } catch (const std::exception& error) {
        throw VTDocsError::conversionFailed(QStringLiteral("Failed to convert DOC file: ") + describeError(error));
    }
}

QCoro::Task<QString> DOCConverter::convertToMarkdown(QUrl fileURL, ConversionOptions) {
    QCoro::Task<QString> work = offThread([this, path = fileURL.toLocalFile()] {
        return TextPostProcessor::process(extractText(path), ProcessingConfig::defaults());
    });
    co_return co_await work;
}
