#pragma once

#include "VTSTT/WhisperModel.h"

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>

class HttpClient;

// Where the model files come from: the engine's model repository on Hugging Face, int8 export of
// Whisper "small" (about 375 MB in three files).
QUrl defaultWhisperModelUrl();

// Brings the model's missing files into its folder: each is fetched as "<name>.part", resumed
// where an earlier attempt stopped, checked (its size, and the SHA-256 the server announces,
// which a large file must have), and only then renamed to its name, so that nothing half-written
// is ever loaded. Files already in the folder are used as they are. Throws WhisperModelError
// saying why (the partial file of a cut transfer is kept for the next attempt).
class WhisperModelDownload {
public:
    using Progress = std::function<void(const QString&)>;
    WhisperModelDownload(HttpClient& http, WhisperModelFiles files, QUrl base, Progress progress = {});

    QCoro::Task<void> run();

    // A file with an announced checksum above this size is refused without one.
    static constexpr qint64 kChecksumRequiredAbove = 1024 * 1024;
    // Transfers cut off after some progress are taken up again this many times in one run.
    static constexpr int kAttempts = 3;

private:
    QCoro::Task<void> fetch(const QString& name);

    HttpClient& m_http;
    WhisperModelFiles m_files;
    QUrl m_base;
    Progress m_progress;
};
