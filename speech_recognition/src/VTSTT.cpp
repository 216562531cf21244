/*
 * Runs push-to-talk dictation over two engines: the native one serves from the start, and Whisper
 * takes over once it is loaded and has proved itself. A start is a coroutine that may wait for
 * pre-warming and for the microphone, so a stop or cancel arriving meanwhile is remembered and
 * applied when the start ends. Engine results come back through callbacks and leave through
 * deliver. The coroutines hold a QPointer to this object and test it after their waits, because
 * the object may be destroyed while they are suspended.
 */
#include "VTSTT/VTSTT.h"

#include "platform/Console.h"

#include <QPointer>

#include <coroutine>
#include <optional>
#include <vector>

namespace {

// Process-wide pre-warm state; main thread only.
bool s_isPreWarming = false;
std::vector<std::coroutine_handle<>>& preWarmingCompletion() {
    static std::vector<std::coroutine_handle<>> waiters;
    return waiters;
}

// Lets a coroutine wait for the end of the pre-warm. With none running it continues without
// suspending; otherwise its handle is kept in the list that preWarmNativeEngine resumes.
struct PreWarmWait {
    bool await_ready() const noexcept { return !s_isPreWarming; }
    void await_suspend(std::coroutine_handle<> handle) { preWarmingCompletion().push_back(handle); }
    void await_resume() const noexcept {}
};

constexpr std::chrono::milliseconds kPreWarmDuration{500};
constexpr std::chrono::milliseconds kWarmUpPollInterval{1000};
// With the interval above this allows about 30 seconds for warming up. The progress text in
// startWhisperDownload has the 30 written into it, so the two must be changed together.
constexpr int kWarmUpAttempts = 30;

} // namespace

QString VTSTT::engineName(SpeechEngine engine) {
    return engine == SpeechEngine::whisper ? QStringLiteral("whisper") : QStringLiteral("native");
}

VTSTT::VTSTT() : VTSTT(SpeechEnvironment::standard()) {}

// m_environment is initialised before the engines, which are built from it. The callbacks capture
// a QPointer instead of this, so a call that comes late does nothing.
VTSTT::VTSTT(std::shared_ptr<SpeechEnvironment> environment)
    : m_environment(std::move(environment)), m_nativeEngine(std::make_unique<NativeSpeechEngine>(m_environment)),
      m_whisperEngine(std::make_unique<WhisperEngine>(m_environment)),
      m_hardwareDetector(m_environment->hardwareDetector ? m_environment->hardwareDetector
                                                         : &HardwareDetector::shared()) {
    QPointer<VTSTT> self(this);
    m_nativeEngine->onRecognitionComplete = [self](const VTSTTResult& result) {
        if (self)
            self->handleEngineResult(result, false);
    };
    m_whisperEngine->onRecognitionComplete = [self](const VTSTTResult& result) {
        if (self)
            self->handleEngineResult(result, true);
    };
    m_whisperEngine->onProgress = [self](const QString& text) {
        if (self)
            self->setProgress(text);
    };
    m_recordingLimit.setSingleShot(true);
    m_recordingLimit.setInterval(m_environment->recordingLimit);
    // Reaching the limit counts as a stop, not a cancel, so what was said up to then is still
    // recognised.
    connect(&m_recordingLimit, &QTimer::timeout, this, [this] { stopListening(); });
    logEngineChoice();
}

VTSTT::~VTSTT() {
    // Close the microphone now; results of this utterance are dropped.
    m_nativeEngine->onRecognitionComplete = nullptr;
    m_whisperEngine->onRecognitionComplete = nullptr;
    // The engines go after their callbacks have been cleared, so nothing they do while closing can
    // reach this half-destroyed object.
    m_nativeEngine.reset();
    m_whisperEngine.reset();
}

// The timer is handled before the comparison, so a repeated true gives the recording its full
// limit again although no signal is sent.
void VTSTT::setListening(bool value) {
    if (value)
        m_recordingLimit.start();
    else
        m_recordingLimit.stop();
    if (m_isListening == value)
        return;
    m_isListening = value;
    Q_EMIT isListeningChanged(value);
}

void VTSTT::setProgress(const QString& text) {
    if (m_initializationProgress == text)
        return;
    m_initializationProgress = text;
    Q_EMIT initializationProgressChanged(text);
}

void VTSTT::setInitializing(bool value) {
    if (m_isInitializing == value)
        return;
    m_isInitializing = value;
    Q_EMIT isInitializingChanged(value);
}

void VTSTT::setCurrentEngine(SpeechEngine engine) {
    if (m_currentEngine == engine)
        return;
    m_currentEngine = engine;
    Q_EMIT currentEngineChanged(engine);
}

void VTSTT::logEngineChoice() {
    setCurrentEngine(SpeechEngine::native);
    switch (m_hardwareDetector->hardwareType()) {
    case HardwareType::intel:
        Console::line(QStringLiteral("💻 VTSTT: Using Native Speech for Intel Mac"));
        break;
    case HardwareType::appleSilicon:
        Console::line(QStringLiteral("🍎 VTSTT: Using Native Speech initially for Apple Silicon"));
        Console::line(QStringLiteral("📝 VTSTT: Will seamlessly upgrade to multilingual Whisper when ready"));
        break;
    case HardwareType::unknown:
        break;
    }
}

// --- Whisper state

bool VTSTT::isWhisperLoaded() const {
    return m_whisperEngine->isModelLoaded && m_whisperEngine->transcriber();
}
bool VTSTT::isWhisperLoading() const {
    return m_whisperEngine->isModelLoading;
}
// A loaded model is not enough: it must be fully loaded and have completed a first inference, so
// that the first real utterance does not pay for the warm-up.
bool VTSTT::isWhisperReady() const {
    return isWhisperLoaded() && m_whisperEngine->isModelFullyLoaded && m_whisperEngine->hasCompletedFirstInference;
}
VTSTT::WhisperStatus VTSTT::whisperStatus() const {
    const bool loaded = isWhisperLoaded();
    return {loaded, isWhisperLoading(),
            loaded && m_whisperEngine->isModelFullyLoaded && m_whisperEngine->hasCompletedFirstInference};
}
void VTSTT::upgradeToWhisperIfReady() {
    if (isWhisperReady())
        setCurrentEngine(SpeechEngine::whisper);
}
void VTSTT::useNativeEngine() {
    setCurrentEngine(SpeechEngine::native);
}

VTSTT::LanguageSupport VTSTT::languageSupport() const {
    QString code = QLocale::languageToCode(m_environment->locale.language());
    if (code.isEmpty() || m_environment->locale.language() == QLocale::C)
        code = QStringLiteral("unknown");
    return {m_nativeEngine->hasRecognizer(), m_hardwareDetector->isAppleSilicon(), code};
}

// --- initialization

QCoro::Task<void> VTSTT::initialize() {
    if (m_isInitializing)
        co_return;
    QPointer<VTSTT> self(this);
    setInitializing(true);
    setProgress(QStringLiteral("Starting initialization..."));
    setProgress(QStringLiteral("Preparing native speech recognition..."));
    // Gets the shared environment and uses nothing of this object, so it can run on after this
    // object is destroyed.
    preWarmNativeEngine(m_environment); // not awaited
    if (m_hardwareDetector->isAppleSilicon() && m_environment->deferWhisperUntilFirstUse) {
        // Leaves a mark for startListening, which begins the download at the first use.
        m_whisperAtFirstUse = true;
    } else if (m_hardwareDetector->isAppleSilicon()) {
        setProgress(QStringLiteral("Downloading high-quality multilingual AI models..."));
        co_await startWhisperDownload();
        // Tested before any member is touched: the download can take long, and the object may be
        // gone by the time it ends.
        if (!self)
            co_return;
    }
    setInitializing(false);
    setProgress(isWhisperReady() ? QStringLiteral("Ready for high-speed multilingual speech recognition")
                                 : QStringLiteral("Ready for speech recognition"));
}

// Runs once per object. The flag is set before the first wait, so a second call made during the
// download returns at once, and it stays set after a failure.
QCoro::Task<void> VTSTT::startWhisperDownload() {
    if (m_hasStartedWhisperDownload)
        co_return;
    m_hasStartedWhisperDownload = true;
    Q_EMIT hasStartedWhisperDownloadChanged(true);
    QPointer<VTSTT> self(this);
    setProgress(QStringLiteral("Downloading Whisper multilingual AI model..."));
    // The message is carried out of the handlers so that the check for a destroyed object comes
    // before any member is used.
    std::optional<QString> failure;
    try {
        co_await m_whisperEngine->loadModel();
    } catch (const VTSTTError& e) {
        failure = e.message();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    if (failure) {
        // The system engine stays in use; the error goes no further than this one line (the
        // download is not retried in this run).
        Console::line(QStringLiteral("⚠️ VTSTT: Whisper engine unavailable, staying with native speech: ") +
                      *failure);
        setProgress(QStringLiteral("Using native speech recognition"));
        co_return;
    }
    setProgress(QStringLiteral("Warming up multilingual AI model for production..."));
    int attempts = 0;
    // Readiness is tested before each sleep, so a model that is ready already costs no wait, and
    // one that never gets ready ends the loop after 30.
    while (!isWhisperReady() && attempts < kWarmUpAttempts) {
        co_await m_environment->sleep(kWarmUpPollInterval);
        if (!self)
            co_return;
        setProgress(QStringLiteral("Warming up multilingual AI model... (%1/30)").arg(attempts + 1));
        ++attempts;
    }
    completeWhisperUpgrade();
}

void VTSTT::completeWhisperUpgrade() {
    if (!isWhisperReady()) {
        setProgress(QStringLiteral("Using native speech recognition (AI warm-up timeout)"));
        return;
    }
    setProgress(QStringLiteral("Multilingual AI model ready for high-speed production use"));
    // The engine must not change during an utterance: stopListening picks the engine by
    // m_currentEngine and would stop Whisper while the native one kept recording. If this is
    // skipped, checkForEngineUpgrade makes the switch at the next start.
    if (m_currentEngine == SpeechEngine::native && !m_isListening) {
        Console::line(
            QStringLiteral("🔄 VTSTT: Whisper truly ready - seamlessly upgrading to high-quality multilingual engine"));
        setCurrentEngine(SpeechEngine::whisper);
    }
}

void VTSTT::checkForEngineUpgrade() {
    if (m_currentEngine == SpeechEngine::native && isWhisperReady()) {
        Console::line(
            QStringLiteral("🚀 VTSTT: SEAMLESS UPGRADE - Switching to high-quality multilingual Whisper engine"));
        setCurrentEngine(SpeechEngine::whisper);
    }
}

// --- pre-warm

bool VTSTT::isPreWarming() {
    return s_isPreWarming;
}

QCoro::Task<void> VTSTT::waitForPreWarmingCompletion() {
    co_await PreWarmWait{};
}

// Opens the microphone and recognises for half a second with a throwaway engine, so that the first
// real start finds the audio path and the model already used once. Whatever happens inside, the
// end is reached where the flag is cleared and the waiters are resumed.
QCoro::Task<void> VTSTT::preWarmNativeEngine(std::shared_ptr<const SpeechEnvironment> environment) {
    s_isPreWarming = true;
    if (environment->speechAuthorized() && environment->microphoneAuthorized()) {
        auto engine = std::make_unique<NativeSpeechEngine>(environment);
        bool started = true;
        try {
            // The same order as in startNativeEngine: reset, open the audio, mark as listening,
            // then recognise.
            engine->reset();
            auto opening = engine->setupAudioEngine();
            co_await opening;
            engine->isListening = true;
            engine->startRecognition();
        } catch (const std::exception&) {
            started = false; // dropped with the engine
        }
        if (started) {
            co_await environment->sleep(kPreWarmDuration);
            // Cancelled before the audio is torn down, so the end of this trial is not taken for a
            // finished utterance.
            if (engine->task)
                engine->task->cancel();
            engine->isListening = false;
            engine->assistant.tearDown();
        }
    }
    // Cleared before anyone is resumed, so a start made by a resumed coroutine does not wait for a
    // pre-warm that is over. By now the throwaway engine has been destroyed and no longer holds
    // the microphone.
    s_isPreWarming = false;
    // The list is emptied into a local one first, because a resumed coroutine could add a new
    // waiter and invalidate the loop's iterators.
    const auto waiters = std::exchange(preWarmingCompletion(), {});
    for (auto waiter : waiters)
        waiter.resume();
}

// --- starting

void VTSTT::startListening() {
    if (m_isListening)
        return;
    if (m_startPending) {
        m_pending = Pending::none; // this press supersedes a release remembered for the last one
        return;
    }
    // Comes before runStart, which chooses the engine by m_currentEngine. No utterance is running
    // here, so switching is possible.
    checkForEngineUpgrade();
    // Set before the call, because runStart may finish without suspending and clears the flag
    // itself; set afterwards, it would stay true and block later starts.
    m_startPending = true;
    m_pending = Pending::none;
    runStart(); // runs until its first wait
    // The exchange lets this happen at the first start only. That utterance already belongs to the
    // native engine, so it does not wait for the download.
    if (std::exchange(m_whisperAtFirstUse, false) && !m_hasStartedWhisperDownload) {
        setProgress(QStringLiteral("Downloading high-quality multilingual AI models..."));
        startWhisperDownload(); // in the background; the upgrade check of a later start switches
    }
}

// Carries one start through to its end: waits for pre-warming, opens the current engine, falls
// back or reports a failure, and then applies a stop or cancel that came meanwhile.
QCoro::Task<void> VTSTT::runStart() {
    QPointer<VTSTT> self(this);
    if (s_isPreWarming) {
        co_await waitForPreWarmingCompletion();
        if (!self)
            co_return;
    }
    // Carried out of the handlers because a co_await is not allowed inside a catch block, and
    // handling the error may have to wait for the other engine to open.
    std::exception_ptr error;
    if (m_currentEngine == SpeechEngine::native) {
        try {
            auto starting = startNativeEngine();
            co_await starting;
        } catch (...) {
            error = std::current_exception();
        }
        if (!self)
            co_return;
    } else {
        try {
            co_await m_whisperEngine->startRecording();
        } catch (...) {
            error = std::current_exception();
        }
        if (!self)
            co_return;
        if (!error) {
            // The Whisper branch marks the start here; startNativeEngine does so itself for the
            // native one.
            setListening(true);
            Console::line(QStringLiteral("✅ VTSTT: Started listening with ") + engineName(SpeechEngine::whisper) +
                          QStringLiteral(" engine (HIGH QUALITY MULTILINGUAL)"));
        }
    }
    // A failure is told once the start has ended, as a success is.
    std::optional<VTSTTResult> failure;
    if (error) {
        auto handling = handleStartError(error);
        failure = co_await handling;
        if (!self)
            co_return;
    }
    // Cleared before the failure is delivered, so that a callback which starts again begins a new
    // start and is not taken for a second press during this one.
    m_startPending = false;
    if (failure)
        deliver(*failure);
    applyPending();
}

// For example, a key released while the microphone is still opening leaves Pending::stop, and the
// recording is stopped as soon as it has begun. If the start failed, nothing is listening and the
// remembered request is dropped.
void VTSTT::applyPending() {
    const Pending pending = std::exchange(m_pending, Pending::none);
    if (!m_isListening)
        return;
    if (pending == Pending::stop)
        stopListening();
    else if (pending == Pending::cancel)
        cancelListening();
}

QCoro::Task<void> VTSTT::startNativeEngine() {
    QPointer<VTSTT> self(this);
    NativeSpeechEngine& engine = *m_nativeEngine;
    if (!engine.isListening) {
        if (m_environment->speechAuthorized()) {
            engine.reset();
            auto opening = engine.setupAudioEngine();
            co_await opening;
            // Must come before engine is used again: the reference points into this object and
            // dangles once the object is destroyed.
            if (!self)
                co_return;
            engine.isListening = true;
            engine.startRecognition();
        } else {
            engine.deliver(VTSTTResult::failure(VTSTTError::microphonePermissionDenied()));
        }
    }
    setListening(true);
    Console::line(QStringLiteral("✅ VTSTT: Started listening with ") + engineName(SpeechEngine::native) +
                  QStringLiteral(" engine"));
}

// Rethrows the stored exception to sort it by type. A VTSTTError from Whisper moves the start to
// the native engine if that has a recogniser and speech is authorised; other exceptions become a
// failure to report. No value means there is nothing left to deliver.
QCoro::Task<std::optional<VTSTTResult>> VTSTT::handleStartError(std::exception_ptr error) {
    std::optional<VTSTTError> fallBackFrom;
    std::optional<VTSTTResult> failure;
    try {
        std::rethrow_exception(error);
    } catch (const VTSTTError& e) {
        if (m_currentEngine == SpeechEngine::whisper && m_nativeEngine->hasRecognizer() &&
            m_environment->speechAuthorized()) {
            setCurrentEngine(SpeechEngine::native);
            // Copied because the fallback has to wait, which is not possible inside the handler,
            // and e ends with it.
            fallBackFrom = e;
        } else {
            failure = VTSTTResult::failure(e);
        }
    } catch (const std::exception& e) {
        failure = VTSTTResult::failure(VTSTTError::transcriptionFailed(QString::fromUtf8(e.what())));
    } catch (...) {
        failure = VTSTTResult::failure(VTSTTError::transcriptionFailed(QStringLiteral("unknown error")));
    }
    if (fallBackFrom) {
        auto falling = fallBackToNativeEngine(*fallBackFrom);
        failure = co_await falling;
    }
    co_return failure;
}

// Takes the error by value, so it lives in the coroutine's own frame across the wait.
QCoro::Task<std::optional<VTSTTResult>> VTSTT::fallBackToNativeEngine(VTSTTError error) {
    QPointer<VTSTT> self(this);
    NativeSpeechEngine& engine = *m_nativeEngine;
    if (!engine.isListening) {
        if (m_environment->speechAuthorized()) {
            engine.reset();
            bool opened = true;
            try {
                auto opening = engine.setupAudioEngine();
                co_await opening;
            } catch (const std::exception&) {
                opened = false;
            }
            if (!self)
                co_return std::nullopt;
            // If the native microphone does not open either, the caller gets the original Whisper
            // error, not the second one.
            if (!opened)
                co_return VTSTTResult::failure(error);
            engine.isListening = true;
            engine.startRecognition();
        } else {
            engine.deliver(VTSTTResult::failure(VTSTTError::microphonePermissionDenied()));
        }
    }
    setListening(true);
    co_return std::nullopt; // the native engine delivers from here on
}

// --- stopping

void VTSTT::stopListening() {
    // A stop before the recording has begun cannot act on an engine yet. During a start it is kept
    // for applyPending; otherwise it has no effect.
    if (!m_isListening) {
        if (m_startPending)
            m_pending = Pending::stop;
        return;
    }
    if (m_currentEngine == SpeechEngine::whisper) {
        if (m_whisperEngine->isRecording)
            m_whisperEngine->stopRecording();
    } else {
        m_nativeEngine->stop();
    }
    setListening(false);
}

// Ends the utterance without asking for its text, where stopListening lets the engine finish it.
// During a start a cancel replaces a remembered stop, since the last request counts.
void VTSTT::cancelListening() {
    if (!m_isListening) {
        if (m_startPending)
            m_pending = Pending::cancel;
        return;
    }
    if (m_currentEngine == SpeechEngine::whisper) {
        m_whisperEngine->cancelRecording();
    } else {
        if (m_nativeEngine->task)
            m_nativeEngine->task->cancel();
        m_nativeEngine->isListening = false;
        m_nativeEngine->assistant.tearDown();
    }
    setListening(false);
}

// --- results

void VTSTT::handleEngineResult(const VTSTTResult& result, bool fromWhisper) {
    // After a Whisper failure the native engine becomes current if it can serve. The switch comes
    // before the delivery, so the callback already sees the new engine. The failed utterance is
    // still reported, and the next start may return to Whisper if it counts as ready.
    if (!result.isSuccess() && fromWhisper && m_nativeEngine->hasRecognizer() && m_environment->speechAuthorized())
        setCurrentEngine(SpeechEngine::native);
    deliver(result);
}

// Without a callback the result is dropped; it is not kept for one set later.
void VTSTT::deliver(const VTSTTResult& result) {
    if (onRecognitionComplete)
        onRecognitionComplete(result);
}
