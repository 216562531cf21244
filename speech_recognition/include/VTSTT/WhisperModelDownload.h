#pragma once

#include "VTSTT/WhisperModel.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>

class HttpClient;

// What one model file must be: its size and SHA-256 (lower-case hex).
struct WhisperFilePin {
    QString name;
    qint64 size = 0;
    QByteArray sha256;
};

// The revision of the engine's model repository on Hugging Face whose files the program ships the
// sizes and SHA-256 of: the int8 export of Whisper "small" (375,485,327 bytes in three files).
inline constexpr char kWhisperModelRevision[] = "8f3c18b358db4d1f2fc1eae49d75cd20989e4309";

// Where the model files come from: that revision of the repository.
QUrl defaultWhisperModelUrl();

// The shipped values for the model ("small"; none for another). VANTIRO_WHISPER_MODEL_CHECKSUMS
// may name a file of "<sha256> <size> <name>" lines that takes their place (another revision on
// a mirror of one's own); a file that cannot be read leaves no value, so nothing passes.
QList<WhisperFilePin> whisperFilePins(const QString& model);

// Why the file is not the pinned one (missing, another size or SHA-256); empty when it is.
// Reads the whole file: call it off the GUI thread.
QString whisperFileProblem(const QString& path, const WhisperFilePin& pin);

// Brings the model's files into its folder, each checked against its pinned size and SHA-256,
// whatever put it there: a file that fails is taken as absent. A missing one is fetched as
// "<name>.part", resumed where an earlier attempt stopped, checked, and only then renamed to its
// name, so that nothing unchecked is ever loaded; one that arrives wrong is fetched once more from
// the start. Throws WhisperModelError saying why (the partial file of a cut transfer is kept for
// the next attempt).
class WhisperModelDownload {
public:
    using Progress = std::function<void(const QString&)>;
    WhisperModelDownload(HttpClient& http, WhisperModelFiles files, QUrl base, QList<WhisperFilePin> pins,
                         Progress progress = {});

    QCoro::Task<void> run();

    // Transfers cut off after some progress are taken up again this many times in one run.
    static constexpr int kAttempts = 3;

private:
    QCoro::Task<void> fetch(WhisperFilePin pin);

    HttpClient& m_http;
    WhisperModelFiles m_files;
    QUrl m_base;
    QList<WhisperFilePin> m_pins;
    Progress m_progress;
};

// A size for a message: kB below a megabyte (so a small file is never "0 MB").
QString whisperSizeText(qint64 bytes);
