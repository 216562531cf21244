#pragma once

#include "VTSTT/HardwareDetector.h"
#include "VTSTT/NativeSpeechEngine.h"
#include "VTSTT/SpeechEnvironment.h"
#include "VTSTT/VTSTTError.h"
#include "VTSTT/WhisperEngine.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <tuple>

// The one object through which speech becomes text. Every stopped utterance brings exactly one
// result through onRecognitionComplete (on the main thread here); a cancelled one brings none.
class VTSTT : public QObject {
    Q_OBJECT
public:
    enum class SpeechEngine { native, whisper };
    static QString engineName(SpeechEngine engine);

    VTSTT();
    explicit VTSTT(std::shared_ptr<SpeechEnvironment> environment);
    ~VTSTT() override;

    // Never throws.
    QCoro::Task<void> initialize();
    void startListening();
    void stopListening();
    void cancelListening();
    static QCoro::Task<void> waitForPreWarmingCompletion();

    std::function<void(const VTSTTResult&)> onRecognitionComplete;

    bool isListening() const { return m_isListening; }
    QString initializationProgress() const { return m_initializationProgress; }
    bool isInitializing() const { return m_isInitializing; }
    SpeechEngine currentEngine() const { return m_currentEngine; }
    bool hasStartedWhisperDownload() const { return m_hasStartedWhisperDownload; }
    NativeSpeechEngine& nativeEngine() { return *m_nativeEngine; }
    WhisperEngine& whisperEngine() { return *m_whisperEngine; }
    const HardwareDetector& hardwareDetector() const { return *m_hardwareDetector; }

    static bool isPreWarming();

    bool isWhisperLoaded() const;
    bool isWhisperLoading() const;
    bool isWhisperReady() const;
    struct WhisperStatus {
        bool loaded;
        bool loading;
        bool warmedUp;
    };
    WhisperStatus whisperStatus() const;
    void upgradeToWhisperIfReady();
    void useNativeEngine();
    struct LanguageSupport {
        bool nativeAvailable;
        bool appleSilicon;
        QString languageCode;
    };
    LanguageSupport languageSupport() const;

Q_SIGNALS:
    void isListeningChanged(bool listening);
    void initializationProgressChanged(const QString& progress);
    void isInitializingChanged(bool initializing);
    void currentEngineChanged(VTSTT::SpeechEngine engine);
    void hasStartedWhisperDownloadChanged(bool started);

private:
    void logEngineChoice();
    QCoro::Task<void> startWhisperDownload();
    void completeWhisperUpgrade();
    void checkForEngineUpgrade();
    static QCoro::Task<void> preWarmNativeEngine(std::shared_ptr<const SpeechEnvironment> environment);
    QCoro::Task<void> runStart();
    QCoro::Task<void> startNativeEngine();
    // The failure to tell of a start that failed, none when another engine took over.
    QCoro::Task<std::optional<VTSTTResult>> handleStartError(std::exception_ptr error);
    QCoro::Task<std::optional<VTSTTResult>> fallBackToNativeEngine(VTSTTError error);
    void handleEngineResult(const VTSTTResult& result, bool fromWhisper);
    void deliver(const VTSTTResult& result);
    void applyPending();

    void setListening(bool value);
    void setProgress(const QString& text);
    void setInitializing(bool value);
    void setCurrentEngine(SpeechEngine engine);

    std::shared_ptr<SpeechEnvironment> m_environment;
    std::unique_ptr<NativeSpeechEngine> m_nativeEngine;
    std::unique_ptr<WhisperEngine> m_whisperEngine;
    const HardwareDetector* m_hardwareDetector;

    bool m_isListening = false;
    QString m_initializationProgress = QStringLiteral("Ready");
    bool m_isInitializing = false;
    SpeechEngine m_currentEngine = SpeechEngine::native;
    bool m_hasStartedWhisperDownload = false;
    bool m_whisperAtFirstUse = false; // initialize() left the download to the first start

    // A stop or cancel that arrives while the start task has not started an engine yet is applied
    // as soon as it has (otherwise the microphone would stay open until the next press).
    enum class Pending { none, stop, cancel };
    bool m_startPending = false;
    Pending m_pending = Pending::none;
    QTimer m_recordingLimit;
};
