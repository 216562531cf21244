#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

// The few operations the assistant service needs of the speech modules, so that it can be
// driven by fakes in tests.

// One final recognition result: a transcript, or the description of the failure.
struct RecognitionResult {
    std::optional<QString> transcript;
    QString errorDescription;

    static RecognitionResult text(QString transcript) { return {std::move(transcript), {}}; }
    static RecognitionResult failure(QString description) { return {std::nullopt, std::move(description)}; }
};

class SpeechRecognition {
public:
    using ResultCallback = std::function<void(const RecognitionResult&)>;

    virtual ~SpeechRecognition() = default;
    virtual QCoro::Task<> initialize() = 0;
    virtual void startListening() = 0;
    virtual void stopListening() = 0;
    virtual void cancelListening() = 0;
    virtual void setOnRecognitionComplete(ResultCallback callback) = 0;
    // Makes sure a default microphone is set; the answer is not used.
    virtual void ensureDefaultInputDevice() {}
};
