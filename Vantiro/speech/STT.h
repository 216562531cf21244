#pragma once

#include "VTSTT/AudioInput.h"
#include "VTSTT/SpeechRecognizer.h"

#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class STTError : public std::exception {
public:
    enum class Case { speechRecognizerUnavailable, requestCreationFailed, audioEngineFailure };

    explicit STTError(Case c);
    Case kind() const { return m_case; }
    QString localizedDescription() const;
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    Case m_case;
    QByteArray m_utf8;
};

// What STT reports a failure with: one of its own errors, or the recogniser's or the audio
// input's description.
struct STTFailure {
    std::optional<STTError> sttError;
    QString description;
};

class STTDelegate {
public:
    virtual ~STTDelegate() = default;
    virtual void didStartListening() = 0;
    virtual void didStopListening() = 0;
    virtual void didCancelListening() = 0;
    virtual void didRecognize(const QString& text, bool isFinal) = 0;
    virtual void didFail(const STTFailure& error) = 0;
    virtual void availabilityDidChange(bool available) = 0;
};

// The recogniser STT drives: speech input's PocketSphinx recogniser, or a test's.
class STTRecognizer {
public:
    using Handler = SpeechRecognizer::ResultHandler;

    virtual ~STTRecognizer() = default;
    virtual bool isAvailable() const = 0;
    virtual bool supportsOnDeviceRecognition() const = 0;
    // Recognises the request's audio: partial results while it comes, one final result at its end.
    virtual std::shared_ptr<RecognitionTask> recognitionTask(std::shared_ptr<RecognitionRequest> request,
                                                             QObject* context, Handler handler) = 0;
    // Every sample the request is fed, also handed here (from the audio thread).
    virtual void heard(const float* samples, qsizetype count) = 0;

    std::function<void(bool)> onAvailabilityChange;
};

// PocketSphinx through speech input's recogniser. It gives a final result only, so partial
// hypotheses come from decoding the audio heard so far, twice a second.
class SystemSTTRecognizer final : public STTRecognizer {
public:
    static constexpr std::chrono::milliseconds partialInterval{500};

    explicit SystemSTTRecognizer(std::shared_ptr<SpeechRecognizer> recognizer);
    ~SystemSTTRecognizer() override;

    bool isAvailable() const override { return m_recognizer != nullptr; }
    // The model lives on this machine.
    bool supportsOnDeviceRecognition() const override { return m_recognizer != nullptr; }
    std::shared_ptr<RecognitionTask> recognitionTask(std::shared_ptr<RecognitionRequest> request, QObject* context,
                                                     Handler handler) override;
    void heard(const float* samples, qsizetype count) override;

private:
    struct Run;
    std::shared_ptr<SpeechRecognizer> m_recognizer;
    std::mutex m_runMutex;
    std::shared_ptr<Run> m_run;
};

// A listening wrapper around a recogniser with a delegate. Nothing in the application uses it,
// so it sits in a library of its own beside the application's.
class STT {
public:
    // Throws STTError(speechRecognizerUnavailable) when no recogniser serves the locale.
    explicit STT(const QLocale& locale);
    // Tests bring their own recogniser and audio input.
    STT(std::shared_ptr<STTRecognizer> recognizer, AudioInputFactory makeAudioInput);
    ~STT();
    STT(const STT&) = delete;
    STT& operator=(const STT&) = delete;

    // The current locale's recogniser, else en-US, else the system's; with none at all, an STT
    // that is not available and fails every start.
    static std::unique_ptr<STT> makeDefault();

    STTDelegate* delegate() const { return m_delegate; }
    void setDelegate(STTDelegate* delegate) { m_delegate = delegate; }

    void setRecognitionCompletion(std::function<void(const QString&)> completion);
    void startListening();
    void stopListening();
    void cancelListening();
    void handleRecognition(const std::optional<RecognitionResultValue>& result,
                           const std::optional<RecognitionErrorValue>& error);
    bool isAvailable() const;
    bool supportsOnDeviceRecognition() const;
    // Speech recognition is allowed here once a model is installed: there is nothing to ask.
    static bool requestAuthorization();

    std::shared_ptr<STTRecognizer> speechRecognizer;
    std::shared_ptr<RecognitionRequest> recognitionRequest;
    std::shared_ptr<RecognitionTask> recognitionTask;
    std::unique_ptr<AudioInput> audioEngine;
    std::function<void(const QString&)> onRecognitionComplete;

private:
    void stopAudio();
    void fail(const STTFailure& failure);

    STTDelegate* m_delegate = nullptr; // not owned
    // Results are delivered through this; they stop with it.
    std::unique_ptr<QObject> m_context = std::make_unique<QObject>();
};
