#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// The few operations the assistant service needs of the speech modules, so that it can be
// driven by fakes in tests and run before those modules are part of the build.

// One final recognition result: a transcript, or the description of the failure.
struct RecognitionResult {
    std::optional<QString> transcript;
    QString errorDescription;

    static RecognitionResult text(QString transcript) { return {std::move(transcript), {}}; }
    static RecognitionResult failure(QString description) { return {std::nullopt, std::move(description)}; }
};

class SpeechRecognizer {
public:
    using ResultCallback = std::function<void(const RecognitionResult&)>;

    virtual ~SpeechRecognizer() = default;
    virtual QCoro::Task<> initialize() = 0;
    virtual void startListening() = 0;
    virtual void stopListening() = 0;
    virtual void cancelListening() = 0;
    virtual void setOnRecognitionComplete(ResultCallback callback) = 0;
    // Makes sure a default microphone is set; the answer is not used.
    virtual void ensureDefaultInputDevice() {}
};

class SpeechOutput {
public:
    virtual ~SpeechOutput() = default;
    virtual void speak(const QString& text) = 0;
    virtual void stop() = 0;
    virtual QString name() const = 0;
};

// Stand-ins while no recogniser or voice is built in: they do nothing and say so once.
class UnavailableRecognizer final : public SpeechRecognizer {
public:
    QCoro::Task<> initialize() override;
    void startListening() override;
    void stopListening() override {}
    void cancelListening() override {}
    void setOnRecognitionComplete(ResultCallback) override {}

private:
    bool m_told = false;
};

class SilentSpeechOutput final : public SpeechOutput {
public:
    void speak(const QString& text) override;
    void stop() override {}
    QString name() const override { return QStringLiteral("Apple Speech"); }

private:
    bool m_told = false;
};
