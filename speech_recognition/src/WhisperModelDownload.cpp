/*
 * Brings the speech model's files into a folder, accepting a file when its size and SHA-256 agree
 * with a pin. The pins come from a table in the code or from a list named by an environment
 * variable. run() checks what the folder already holds, collects the names still needed and hands
 * them to fetch() one after another. fetch() streams into a .part file beside the target, resumes
 * after a cut, has the result checked on a worker and renames it last. Errors found on the way are
 * thrown as WhisperModelError.
 */
#include "VTSTT/WhisperModelDownload.h"

#include "platform/HttpClient.h"
#include "platform/Workers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include <csignal>

namespace {

[[noreturn]] void fail(const QString& what) {
    throw WhisperModelError(what.toStdString());
}

// An empty result stands for a file that could not be opened or read. The hex digits are lower
// case, so a pin has to be lower case too.
QByteArray sha256Of(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return {};
    return hash.result().toHex();
}

// The shipped values: the LFS pointers of the revision's three files.
const QList<WhisperFilePin>& shippedSmallPins() {
    static const QList<WhisperFilePin> pins = {
        {QStringLiteral("small-encoder.int8.onnx"), 112442483,
         "4cbe7b22fa9026b843b60a68640c747de05bafb1a11b57edc0e66c232d9f33a9"},
        {QStringLiteral("small-decoder.int8.onnx"), 262226114,
         "acad50b5c782696e91b55914cc5ab4f756f1532f76e22aa6fc615f39fb69a8ee"},
        {QStringLiteral("small-tokens.txt"), 816730,
         "b34b360dbb493e781e479794586d661700670d65564001f23024971d1f2fa126"},
    };
    return pins;
}

QString problemOffThread(QString path, WhisperFilePin pin) {
    return whisperFileProblem(path, pin);
}

} // namespace

// Units are decimal. Below 1000000 bytes the value is rounded up, so 816730 gives 817 kB and a
// single byte 1 kB; above that it is rounded to the nearest, so 112442483 gives 112 MB.
QString whisperSizeText(qint64 bytes) {
    if (bytes < 1000 * 1000)
        return QStringLiteral("%1 kB").arg((bytes + 999) / 1000);
    return QStringLiteral("%1 MB").arg((bytes + 500 * 1000) / (1000 * 1000));
}

// A list named by the variable replaces the shipped pins altogether, whichever model is asked for.
// If it cannot be opened or is larger than 64 KiB the result is empty, and run() then stops at the
// first file for want of a pin.
QList<WhisperFilePin> whisperFilePins(const QString& model) {
    const QString named = qEnvironmentVariable("VANTIRO_WHISPER_MODEL_CHECKSUMS");
    if (named.isEmpty())
        return model == QLatin1String("small") ? shippedSmallPins() : QList<WhisperFilePin>{};
    QFile file(named);
    QList<WhisperFilePin> pins;
    if (!file.open(QIODevice::ReadOnly) || file.size() > 64 * 1024)
        return pins;
    // Hash, size in bytes and file name, separated by white space; other lines are skipped.
    // Fifteen digits always fit a qint64. The hash is lowered below because it is later compared
    // exactly.
    static const QRegularExpression line(QStringLiteral("^([0-9a-fA-F]{64})\\s+(\\d{1,15})\\s+(\\S+)$"));
    for (const QByteArray& text : file.readAll().split('\n')) {
        const auto m = line.match(QString::fromUtf8(text).trimmed());
        if (m.hasMatch())
            pins.append({m.captured(3), m.captured(2).toLongLong(), m.captured(1).toLower().toLatin1()});
    }
    return pins;
}

// An empty string means that the file matches. The size is compared first, so a file of the wrong
// length is turned down without being read.
QString whisperFileProblem(const QString& path, const WhisperFilePin& pin) {
    const QFileInfo info(path);
    if (!info.isFile())
        return QStringLiteral("%1 is missing").arg(pin.name);
    if (info.size() != pin.size)
        return QStringLiteral("%1 has %2 bytes instead of %3").arg(pin.name).arg(info.size()).arg(pin.size);
    const QByteArray actual = sha256Of(path);
    if (actual != pin.sha256)
        return QStringLiteral("%1 does not match its pinned SHA-256 (%2 expected, %3 found)")
            .arg(pin.name, QString::fromLatin1(pin.sha256),
                 actual.isEmpty() ? QStringLiteral("unreadable") : QString::fromLatin1(actual));
    return {};
}

QUrl defaultWhisperModelUrl() {
    return QUrl(QStringLiteral("https://huggingface.co/csukuangfj/sherpa-onnx-whisper-small/resolve/") +
                QLatin1String(kWhisperModelRevision));
}

WhisperModelDownload::WhisperModelDownload(HttpClient& http, WhisperModelFiles files, QUrl base,
                                           QList<WhisperFilePin> pins, Progress progress)
    : m_http(http), m_files(std::move(files)), m_base(std::move(base)), m_pins(std::move(pins)),
      m_progress(std::move(progress)) {}

// The object has to outlive the returned task, since the coroutine reads its members after each
// suspension. The folder is checked completely before the first download, so a name without a pin
// ends the run with nothing fetched.
QCoro::Task<void> WhisperModelDownload::run() {
    QList<WhisperFilePin> wanted;
    for (const QString& name : m_files.names()) {
        const auto pin = std::find_if(m_pins.begin(), m_pins.end(), [&](const auto& p) { return p.name == name; });
        if (pin == m_pins.end())
            fail(QStringLiteral("no size and SHA-256 are known for %1, so it cannot be checked").arg(name));
        const QString path = m_files.folder + QLatin1Char('/') + name;
        if (!QFileInfo::exists(path)) {
            wanted.append(*pin);
            continue;
        }
        // Downloaded before or put there by hand: used only when it is the pinned file.
        if (m_progress)
            m_progress(QStringLiteral("Checking %1...").arg(name));
        auto checking = QtConcurrent::run(workers(), problemOffThread, path, *pin);
        const QString problem = co_await checking;
        if (problem.isEmpty())
            continue;
        // The wrong file has to go before fetch() runs: QFile::rename() does not replace an
        // existing target.
        if (!QFile::remove(path))
            fail(QStringLiteral("%1; it cannot be removed to fetch it again").arg(problem));
        wanted.append(*pin);
    }
    if (wanted.isEmpty())
        co_return;
    if (!QDir().mkpath(m_files.folder))
        fail(QStringLiteral("cannot create the model folder %1").arg(m_files.folder));
    // A write past the file-size limit must fail as a write, not end the process.
    std::signal(SIGXFSZ, SIG_IGN);
    for (const WhisperFilePin& pin : wanted) {
        auto fetching = fetch(pin);
        co_await fetching;
    }
}

// The outer loop counts downloads, at most two, and the inner one the requests within a download,
// at most kAttempts. The size of the .part file says where to resume, also in a later program run.
// The part is kept after a cut and removed after a write error or a failed check.
QCoro::Task<void> WhisperModelDownload::fetch(WhisperFilePin pin) {
    const QString name = pin.name;
    const QString target = m_files.folder + QLatin1Char('/') + name;
    const QString partPath = target + QStringLiteral(".part");
    QUrl url = m_base;
    url.setPath(url.path() + (url.path().endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + name);
    const qint64 total = pin.size;
    if (QFileInfo(partPath).isFile() && QFileInfo(partPath).size() > total)
        QFile::remove(partPath); // longer than the file: not a part of it

    // A file that arrives wrong is fetched once more, from the start; a second wrong one ends it.
    for (int download = 1;; ++download) {
        for (int attempt = 1;; ++attempt) {
            const qint64 had = QFileInfo(partPath).isFile() ? QFileInfo(partPath).size() : 0;
            // Without this a complete part would lead to a request such as bytes=816730- for
            // 816730 bytes, a range that no server can satisfy.
            if (had == total)
                break; // all there from an earlier attempt: the check decides
            HttpRequest request;
            request.url = url;
            request.idleTimeout = std::chrono::seconds(60);
            request.redirects = HttpRedirects::anyHostNoDowngrade; // mirrors hand model files on
            request.abort = std::make_shared<HttpAbort>();
            if (had > 0)
                request.headers.append({"Range", "bytes=" + QByteArray::number(had) + "-"});

            auto file = std::make_shared<QFile>(partPath);
            // Filled by the callbacks and evaluated after the transfer. It is held by pointer
            // because the lambdas capture by copy and must still see one common state.
            struct State {
                QString refused;
                QString writeError;
                qint64 written = 0;
                int shownPercent = -1;
            };
            auto state = std::make_shared<State>();
            auto abort = request.abort;
            auto progress = m_progress;
            const QString folder = m_files.folder;
            // Decides from the status and headers whether the body may be stored, and from which
            // byte. A 206 must begin exactly at had, or appending would leave a gap or a repeat. A
            // 200 carries the whole file even if a range was asked for, so start stays 0 and the
            // old part is truncated.
            auto onHead = [=](const HttpResponse& head) {
                qint64 start = 0;
                if (head.status == 206) {
                    static const QRegularExpression range(QStringLiteral("^bytes (\\d+)-(\\d+)/(\\d+)$"));
                    const auto m = range.match(QString::fromLatin1(head.header("Content-Range").trimmed()));
                    if (!m.hasMatch() || m.captured(1).toLongLong() != had) {
                        state->refused = QStringLiteral("the server resumed %1 at the wrong place").arg(name);
                        return false;
                    }
                    start = had;
                } else if (head.status != 200) {
                    state->refused = QStringLiteral("the download of %1 failed: HTTP %2").arg(name).arg(head.status);
                    return false;
                }
                const QStorageInfo storage(folder);
                // What counts is the rest still to come: with 100000000 of 262226114 bytes
                // present, 162226114 are needed. Testing before open() keeps an old part from
                // being truncated for nothing.
                if (storage.isValid() && storage.bytesAvailable() >= 0 && storage.bytesAvailable() < total - start) {
                    state->refused = QStringLiteral("not enough disk space for %1 in %2: %3 needed, %4 free")
                                         .arg(name, folder, whisperSizeText(total - start),
                                              whisperSizeText(storage.bytesAvailable()));
                    return false;
                }
                const QIODevice::OpenMode mode =
                    QIODevice::WriteOnly | (start > 0 ? QIODevice::Append : QIODevice::Truncate);
                if (!file->open(mode)) {
                    state->refused = QStringLiteral("cannot write %1: %2").arg(partPath, file->errorString());
                    return false;
                }
                state->written = start;
                return true;
            };
            auto onBody = [=](const QByteArray& piece) {
                if (!state->writeError.isEmpty())
                    return;
                // More than the file holds is no part of it.
                if (state->written + piece.size() > total) {
                    state->writeError =
                        QStringLiteral("the server sent more of %1 than its %2 bytes").arg(name).arg(total);
                    abort->abort();
                    return;
                }
                // Flushing each piece makes a full disk show up here, and keeps the size on disk
                // in step with state->written, which the next attempt relies on to resume.
                if (file->write(piece) != piece.size() || !file->flush()) {
                    state->writeError = QStringLiteral("cannot write %1: %2").arg(partPath, file->errorString());
                    abort->abort();
                    return;
                }
                state->written += piece.size();
                if (progress && total > 0) {
                    // The product is 64 bits wide, as 262226114 * 100 does not fit an int.
                    // Division rounds down, so 100% appears with the last byte. shownPercent
                    // starts at -1 so that 0% is shown as well.
                    const int percent = int(state->written * 100 / total);
                    if (percent != state->shownPercent) {
                        state->shownPercent = percent;
                        progress(QStringLiteral("Downloading Whisper multilingual AI model... %1 %2% (%3 of %4)")
                                     .arg(name)
                                     .arg(percent)
                                     .arg(whisperSizeText(state->written), whisperSizeText(total)));
                    }
                }
            };

            std::optional<QString> cut;
            try {
                auto sending = m_http.sendStreamed(request, onHead, onBody);
                co_await sending;
            } catch (const HttpError& e) {
                cut = e.message();
            }
            if (!cut && state->refused.isEmpty() && state->writeError.isEmpty() && state->written < total)
                cut = QStringLiteral("the connection closed early");
            file->close();
            // Tested before cut: after abort() the request may also end in an HttpError, and a
            // local write problem must not be taken for a lost connection and retried.
            if (!state->writeError.isEmpty()) {
                QFile::remove(partPath); // a full disk gains nothing from keeping it
                fail(state->writeError);
            }
            if (!state->refused.isEmpty())
                fail(state->refused);
            if (cut) {
                const qint64 now = QFileInfo(partPath).isFile() ? QFileInfo(partPath).size() : 0;
                // Another attempt needs progress in this one. If had was 5000000 and the part
                // still holds 5000000 bytes, the loop ends even on the first attempt.
                if (attempt < kAttempts && now > had)
                    continue; // take it up where it stopped
                fail(QStringLiteral("the download of %1 was cut off after %2 of %3 (%4); it resumes at the next start")
                         .arg(name, whisperSizeText(now), whisperSizeText(total), *cut));
            }
            break;
        }

        if (m_progress)
            m_progress(QStringLiteral("Checking %1...").arg(name));
        auto checking = QtConcurrent::run(workers(), problemOffThread, partPath, pin);
        const QString problem = co_await checking;
        if (problem.isEmpty())
            break;
        // With the part gone, the second download starts at had = 0 instead of finding a
        // full-sized file.
        QFile::remove(partPath);
        if (download >= 2)
            fail(QStringLiteral("%1 arrived twice but is not the file the program was made with: %2; removed")
                     .arg(name, problem));
    }
    // Renaming after the check means that an interrupted or wrong download does not appear under
    // the final name.
    if (!QFile::rename(partPath, target))
        fail(QStringLiteral("cannot rename %1 to %2").arg(partPath, name));
}
