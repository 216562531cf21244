#pragma once

#include "VTSTT/AudioInput.h"
#include "VTSTT/SpeechEnvironment.h"
#include "VTSTT/SpeechRecognizer.h"
#include "VTSTT/VTSTTError.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

// The system engine: PocketSphinx fed from the microphone, one utterance at a time.
class NativeSpeechEngine : public QObject {
    Q_OBJECT
public:
    // The audio and recognition objects.
    class SpeechAssist {
    public:
        std::unique_ptr<AudioInput> audioEngine;
        std::shared_ptr<RecognitionTask> recognitionTask;
        std::shared_ptr<SpeechRecognizer> speechRecognizer;

        // The request the tap feeds; the tap reads it while the main thread replaces it.
        std::shared_ptr<RecognitionRequest> recognitionRequest() const;
        void setRecognitionRequest(std::shared_ptr<RecognitionRequest> request);

        // Cancels the recognition and stops the microphone; the audio input is kept for reuse.
        void stopRecognition();
        // As stopRecognition, and the audio input goes too.
        void tearDown();

    private:
        mutable std::mutex m_requestMutex;
        std::shared_ptr<RecognitionRequest> m_recognitionRequest;
    };

    // A pending stop; cancelling it leaves the rest of the stop undone.
    struct StopTask {
        std::atomic<bool> cancelled{false};
        void cancel() { cancelled = true; }
    };

    explicit NativeSpeechEngine(std::shared_ptr<const SpeechEnvironment> environment, QObject* parent = nullptr);
    ~NativeSpeechEngine() override;

    SpeechAssist assistant;
    QString recognizedText;
    bool isListening = false;
    std::shared_ptr<StopTask> task;
    std::function<void(const VTSTTResult&)> onRecognitionComplete;

    void reset();
    // Throws VTSTTError, or AudioInputError when the microphone does not start. The microphone
    // opens in the background; the caller checks that the engine is still there when it resumes.
    QCoro::Task<void> setupAudioEngine();
    void startRecognition();
    void stop();
    void finishStopping();

    bool hasRecognizer() const { return assistant.speechRecognizer != nullptr; }
    void deliver(const VTSTTResult& result);

private:
    void handleResult(quint64 generation, const std::shared_ptr<QString>& holder,
                      const std::optional<RecognitionResultValue>& result,
                      const std::optional<RecognitionErrorValue>& error);
    std::shared_ptr<const SpeechEnvironment> m_environment;
    quint64 m_generation = 0; // one per set-up, so a late result cleans up only its own recognition
};
