#pragma once

#include "VTSTT/AudioInput.h"
#include "VTSTT/SpeechEnvironment.h"
#include "VTSTT/VTSTTError.h"
#include "VTSTT/WhisperTranscriber.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The local engine: records the whole utterance, then transcribes it in two passes (language
// detection, then transcription in that language) with an on-device Whisper engine.
class WhisperEngine : public QObject {
    Q_OBJECT
public:
    explicit WhisperEngine(std::shared_ptr<const SpeechEnvironment> environment, QObject* parent = nullptr);
    ~WhisperEngine() override;

    std::shared_ptr<WhisperTranscriber> transcriber() const;
    std::atomic<bool> isRecording{false};
    std::atomic<bool> isModelLoaded{false};
    std::atomic<bool> isModelLoading{false};
    std::atomic<bool> hasCompletedFirstInference{false};
    std::atomic<bool> isModelFullyLoaded{false};
    const double sampleRate = 16000.0;
    const QString modelName = QStringLiteral("small");
    std::function<void(const VTSTTResult&)> onRecognitionComplete;
    // Progress texts of the model's download, on the main thread.
    std::function<void(const QString&)> onProgress;

    // Throws VTSTTError::modelDownloadFailed.
    QCoro::Task<void> loadModel();
    QCoro::Task<void> warmUp();
    // Throws modelNotReady, microphonePermissionDenied, audioEngineSetupFailed or AudioInputError.
    QCoro::Task<void> startRecording();
    QCoro::Task<bool> checkMicrophonePermission();
    void stopRecording();
    void cancelRecording();
    QCoro::Task<void> transcribe(std::vector<float> samples);

    // Silence gate, normalisation and both passes; the one result of a recording. Blocks.
    static VTSTTResult transcribeSamples(WhisperTranscriber* transcriber, std::vector<float> samples);
    static QString cleanTranscription(const QString& text);
    static DecodingOptions decodingOptions(std::optional<QString> language, bool detectLanguage);

    std::size_t bufferedSampleCount() const;

private:
    void setupAudioEngine();
    void convertAndAppend(const float* samples, qsizetype count);
    QCoro::Task<void> startAudioEngine(); // the caller checks that the engine is still there
    void endRecording();
    void deliver(const VTSTTResult& result);

    std::shared_ptr<const SpeechEnvironment> m_environment;
    mutable std::mutex m_transcriberMutex;
    std::shared_ptr<WhisperTranscriber> m_transcriber;
    std::unique_ptr<AudioInput> m_audioEngine;
    mutable std::mutex m_bufferMutex;
    std::vector<float> m_audioBuffer;
};
