#pragma once

// The real local Whisper engine (the build's copy of the libraries) over a tiny Whisper-shaped
// model that scripts/make-whisper-test-model writes: it detects German and says "Hallo Welt".
#include "TestPaths.h"
#include "VTSTT/WhisperModel.h"

#include "SpeechTestSupport.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace whispertest {

inline const QString kSaid = QStringLiteral("Hallo Welt");

inline QString libraryFolder() {
    return testsupport::buildPath(VANTIRO_SHERPA_ONNX_LIBDIR);
}

// Debian's python3 (the one python3-onnx is installed for), whatever PATH says.
inline QString python() {
    return QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                 : QStringLiteral("python3");
}

inline ::testing::AssertionResult makeModel(const QString& folder, const QStringList& extra = {}) {
    int code = -1;
    QProcess process;
    process.start(python(), QStringList{testsupport::sourcePath("scripts/make-whisper-test-model"), folder} + extra);
    process.waitForFinished(60000);
    code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    if (code != 0)
        return ::testing::AssertionFailure()
               << "make-whisper-test-model failed: " << process.readAllStandardError().toStdString();
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult haveLibraries() {
    if (!QFileInfo(libraryFolder() + QStringLiteral("/libsherpa-onnx-c-api.so")).isFile())
        return ::testing::AssertionFailure()
               << "the build did not fetch sherpa-onnx-linux-x64 (npm pack at configure time): "
               << libraryFolder().toStdString();
    return ::testing::AssertionSuccess();
}

// Forwards to the real transcriber and notes the options of every call.
struct RecordingTranscriber final : WhisperTranscriber {
    explicit RecordingTranscriber(std::shared_ptr<WhisperTranscriber> inner) : inner(std::move(inner)) {}
    std::shared_ptr<WhisperTranscriber> inner;
    std::mutex mutex;
    QList<std::optional<DecodingOptions>> options;
    QList<std::vector<TranscriptionResult>> results;
    std::vector<TranscriptionResult> transcribe(const std::vector<float>& samples,
                                                const std::optional<DecodingOptions>& o) override {
        auto r = inner->transcribe(samples, o);
        std::lock_guard lock(mutex);
        options.append(o);
        results.append(r);
        return r;
    }
    qsizetype calls() {
        std::lock_guard lock(mutex);
        return options.size();
    }
};

// Replaces `count` bytes equal to `from` by `to` (same length) in a file.
inline bool patchFile(const QString& path, const QByteArray& from, const QByteArray& to) {
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = file.readAll();
    const qsizetype at = bytes.indexOf(from);
    if (at < 0 || from.size() != to.size())
        return false;
    bytes.replace(at, from.size(), to);
    file.seek(0);
    return file.write(bytes) == bytes.size();
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace whispertest
