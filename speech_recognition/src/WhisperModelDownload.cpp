#include "VTSTT/WhisperModelDownload.h"

#include "platform/HttpClient.h"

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

QString megabytes(qint64 bytes) {
    return QString::number((bytes + 512 * 1024) / (1024 * 1024));
}

QByteArray sha256Of(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return {};
    return hash.result().toHex();
}

// Hugging Face names the SHA-256 of a large (LFS) file in X-Linked-ETag, or in the ETag itself.
QByteArray announcedSha256(const HttpResponse& head) {
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    for (const QByteArray& name : {QByteArrayLiteral("X-Linked-ETag"), QByteArrayLiteral("ETag")}) {
        QByteArray value = head.header(name).trimmed().toLower();
        if (value.startsWith("w/"))
            value = value.mid(2);
        value.replace('"', QByteArray());
        if (hex.match(QString::fromLatin1(value)).hasMatch())
            return value;
    }
    return {};
}

std::optional<qint64> number(const QByteArray& text) {
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok && value >= 0 ? std::optional<qint64>(value) : std::nullopt;
}

} // namespace

QUrl defaultWhisperModelUrl() {
    return QUrl(QStringLiteral("https://huggingface.co/csukuangfj/sherpa-onnx-whisper-small/resolve/main"));
}

WhisperModelDownload::WhisperModelDownload(HttpClient& http, WhisperModelFiles files, QUrl base, Progress progress)
    : m_http(http), m_files(std::move(files)), m_base(std::move(base)), m_progress(std::move(progress)) {}

QCoro::Task<void> WhisperModelDownload::run() {
    QStringList missing;
    for (const QString& name : m_files.names())
        if (!QFileInfo::exists(m_files.folder + QLatin1Char('/') + name))
            missing.append(name);
    if (missing.isEmpty())
        co_return; // downloaded before, or put there by hand
    if (!QDir().mkpath(m_files.folder))
        fail(QStringLiteral("cannot create the model folder %1").arg(m_files.folder));
    // A write past the file-size limit must fail as a write, not end the process.
    std::signal(SIGXFSZ, SIG_IGN);
    for (const QString& name : missing)
        co_await fetch(name);
}

QCoro::Task<void> WhisperModelDownload::fetch(const QString& name) {
    const QString target = m_files.folder + QLatin1Char('/') + name;
    const QString partPath = target + QStringLiteral(".part");
    QUrl url = m_base;
    url.setPath(url.path() + (url.path().endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + name);

    qint64 total = -1;
    QByteArray sha256;
    for (int attempt = 1;; ++attempt) {
        const qint64 had = QFileInfo(partPath).isFile() ? QFileInfo(partPath).size() : 0;
        HttpRequest request;
        request.url = url;
        request.idleTimeout = std::chrono::seconds(60);
        request.redirects = HttpRedirects::anyHostNoDowngrade; // mirrors hand model files on
        request.abort = std::make_shared<HttpAbort>();
        if (had > 0)
            request.headers.append({"Range", "bytes=" + QByteArray::number(had) + "-"});

        auto file = std::make_shared<QFile>(partPath);
        struct State {
            int status = 0;
            QString refused;
            QString writeError;
            bool complete = false; // the server says the part already holds all of it
            qint64 written = 0;
            int shownPercent = -1;
        };
        auto state = std::make_shared<State>();
        auto abort = request.abort;
        auto progress = m_progress;
        const QString folder = m_files.folder;
        auto onHead = [=, &total, &sha256](const HttpResponse& head) {
            state->status = head.status;
            const QByteArray announced = announcedSha256(head);
            if (!announced.isEmpty())
                sha256 = announced;
            if (const auto linked = number(head.header("X-Linked-Size")))
                total = *linked;
            qint64 start = 0;
            if (head.status == 206) {
                static const QRegularExpression range(QStringLiteral("^bytes (\\d+)-(\\d+)/(\\d+)$"));
                const auto m = range.match(QString::fromLatin1(head.header("Content-Range").trimmed()));
                if (!m.hasMatch() || m.captured(1).toLongLong() != had) {
                    state->refused = QStringLiteral("the server resumed %1 at the wrong place").arg(name);
                    return false;
                }
                start = had;
                total = m.captured(3).toLongLong();
            } else if (head.status == 416 && had > 0) {
                state->complete = true;
                return false;
            } else if (head.status == 200) {
                if (const auto length = number(head.header("Content-Length")))
                    total = *length;
            } else {
                state->refused = QStringLiteral("the download of %1 failed: HTTP %2").arg(name).arg(head.status);
                return false;
            }
            if (total >= 0) {
                const QStorageInfo storage(folder);
                if (storage.isValid() && storage.bytesAvailable() >= 0 && storage.bytesAvailable() < total - start) {
                    state->refused =
                        QStringLiteral("not enough disk space for %1 in %2: %3 MB needed, %4 MB free")
                            .arg(name, folder, megabytes(total - start), megabytes(storage.bytesAvailable()));
                    return false;
                }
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
        auto onBody = [=, &total](const QByteArray& piece) {
            if (!state->writeError.isEmpty())
                return;
            if (file->write(piece) != piece.size() || !file->flush()) {
                state->writeError = QStringLiteral("cannot write %1: %2").arg(partPath, file->errorString());
                abort->abort();
                return;
            }
            state->written += piece.size();
            if (progress && total > 0) {
                const int percent = int(state->written * 100 / total);
                if (percent != state->shownPercent) {
                    state->shownPercent = percent;
                    progress(QStringLiteral("Downloading Whisper multilingual AI model... %1 %2% (%3 of %4 MB)")
                                 .arg(name)
                                 .arg(percent)
                                 .arg(megabytes(state->written), megabytes(total)));
                }
            }
        };

        std::optional<QString> cut;
        try {
            co_await m_http.sendStreamed(request, onHead, onBody);
        } catch (const HttpError& e) {
            cut = e.message();
        }
        // Qt can report a chunked body that the server cut off as complete: fewer bytes than
        // announced is a cut all the same.
        if (!cut && state->refused.isEmpty() && state->writeError.isEmpty() && !state->complete && total >= 0 &&
            state->written < total)
            cut = QStringLiteral("the connection closed early");
        file->close();
        if (!state->writeError.isEmpty()) {
            QFile::remove(partPath); // a full disk gains nothing from keeping it
            fail(state->writeError);
        }
        if (!state->refused.isEmpty())
            fail(state->refused);
        if (cut) {
            const qint64 now = QFileInfo(partPath).isFile() ? QFileInfo(partPath).size() : 0;
            if (attempt < kAttempts && now > had)
                continue; // take it up where it stopped
            fail(QStringLiteral("the download of %1 was cut off after %2 of %3 MB (%4); it resumes at the next start")
                     .arg(name, megabytes(now), total >= 0 ? megabytes(total) : QStringLiteral("?"), *cut));
        }
        break;
    }

    const qint64 size = QFileInfo(partPath).size();
    if (total < 0 && sha256.isEmpty())
        fail(QStringLiteral("the server gave neither the size nor a checksum of %1").arg(name));
    if (total >= 0 && size != total) {
        QFile::remove(partPath);
        fail(QStringLiteral("%1 arrived with %2 bytes instead of %3").arg(name).arg(size).arg(total));
    }
    if (sha256.isEmpty() && size > kChecksumRequiredAbove) {
        QFile::remove(partPath);
        fail(QStringLiteral("the server announced no SHA-256 for %1").arg(name));
    }
    if (!sha256.isEmpty()) {
        if (m_progress)
            m_progress(QStringLiteral("Checking %1...").arg(name));
        auto hashing = QtConcurrent::run([partPath] { return sha256Of(partPath); });
        const QByteArray actual = co_await hashing;
        if (actual != sha256) {
            QFile::remove(partPath);
            fail(QStringLiteral("%1 does not match its checksum (SHA-256 %2 announced, %3 received); removed")
                     .arg(name, QString::fromLatin1(sha256), QString::fromLatin1(actual)));
        }
    }
    if (!QFile::rename(partPath, target))
        fail(QStringLiteral("cannot rename %1 to %2").arg(partPath, name));
}
