/*
 * Loads an on-device Whisper model, records audio into a buffer and turns the buffer into text on
 * worker threads. loadModel() must finish before startRecording() is accepted; the audio tap then
 * fills m_audioBuffer until stopRecording() takes the samples for transcribe(), or
 * cancelRecording() drops them. The text comes back through onRecognitionComplete, not as a return
 * value. Coroutines that touch the engine after a wait check a QPointer first, because it may have
 * been destroyed meanwhile. m_transcriber and m_audioBuffer have a mutex each.
 */
#include "VTSTT/WhisperEngine.h"

#include "VTSTT/WhisperModel.h"

#include "platform/AppPaths.h"
#include "platform/Console.h"
#include "platform/Workers.h"

#include <QDir>
#include <QPointer>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>

QString whisperModelFolder(const QString& model) {
    const QString base =
        AppPaths::applicationSupportBase().value_or(QDir::homePath() + QStringLiteral("/.local/share"));
    return QDir(base).filePath(QStringLiteral("Vantiro/whisper-models/openai_whisper-") + model);
}

std::shared_ptr<WhisperTranscriber> createBuiltInTranscriber(const WhisperConfiguration& configuration) {
    const auto libraries = sherpaLibraryFolder();
    if (!libraries)
        throw WhisperModelError("the Whisper engine's libraries are not installed with this program");
    WhisperModelFiles files;
    files.folder = configuration.folder.isEmpty() ? whisperModelFolder(configuration.model) : configuration.folder;
    files.model = configuration.model;
    // At most four threads: the latency is set for four cores, and more would take the
    // desktop's share without much gain.
    return createSherpaTranscriber(files, *libraries, std::clamp(QThread::idealThreadCount(), 1, 4));
}

WhisperEngine::WhisperEngine(std::shared_ptr<const SpeechEnvironment> environment, QObject* parent)
    : QObject(parent), m_environment(std::move(environment)) {}

// The tap goes before the stop here, the reverse of endRecording(): samples still held by the
// input are dropped, since no engine will be left to transcribe them.
WhisperEngine::~WhisperEngine() {
    isRecording = false;
    if (m_audioEngine) {
        m_audioEngine->removeTap();
        m_audioEngine->stop();
    }
}

// Hands out a copy of the shared pointer, so a worker keeps its transcriber alive even if the
// engine is destroyed while it runs.
std::shared_ptr<WhisperTranscriber> WhisperEngine::transcriber() const {
    std::lock_guard lock(m_transcriberMutex);
    return m_transcriber;
}

void WhisperEngine::deliver(const VTSTTResult& result) {
    if (onRecognitionComplete)
        onRecognitionComplete(result);
}

QCoro::Task<void> WhisperEngine::loadModel() {
    if (isModelLoading || isModelLoaded)
        co_return;
    Console::line(
        QStringLiteral("🔄 WhisperEngine: Starting production initialization of the on-device Whisper engine"));
    // Set before the first wait, so a second call made during the load returns at once instead of
    // starting another; it does not wait for the first to finish.
    isModelLoading = true;
    WhisperConfiguration configuration;
    configuration.model = modelName;
    auto factory = m_environment->makeTranscriber;
    QPointer<WhisperEngine> engine(this);
    if (m_environment->prepareWhisperModel) {
        // The error text is held until after the engine check, because a destroyed engine has no
        // flags to reset. Clearing the flags lets a later call try again.
        std::optional<QString> failure;
        try {
            auto preparing = m_environment->prepareWhisperModel(configuration, [engine](const QString& text) {
                if (engine && engine->onProgress)
                    engine->onProgress(text);
            });
            co_await preparing;
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        if (!engine)
            co_return;
        if (failure) {
            isModelLoaded = false;
            isModelLoading = false;
            isModelFullyLoaded = false;
            throw VTSTTError::modelDownloadFailed(*failure);
        }
    }
    // The worker returns its error as text: QtConcurrent passes on only exceptions derived from
    // QException and replaces others with QUnhandledException, which would lose the message.
    struct Outcome {
        std::shared_ptr<WhisperTranscriber> instance;
        QString error;
    };
    QPointer<WhisperEngine> self(this);
    // The future is a local: GCC 12 destroys non-trivial temporaries of a co_await expression twice.
    auto creation = QtConcurrent::run(workers(), [factory, configuration]() -> Outcome {
        try {
            if (!factory)
                throw std::runtime_error("no Whisper engine");
            return {factory(configuration), {}};
        } catch (const std::exception& e) {
            return {nullptr, QString::fromUtf8(e.what())};
        }
    });
    const Outcome outcome = co_await creation;
    if (!self)
        co_return;
    if (!outcome.instance) {
        isModelLoaded = false;
        isModelLoading = false;
        isModelFullyLoaded = false;
        throw VTSTTError::modelDownloadFailed(outcome.error.isEmpty() ? QStringLiteral("no engine instance")
                                                                      : outcome.error);
    }
    {
        std::lock_guard lock(m_transcriberMutex);
        m_transcriber = outcome.instance;
    }
    // A failed warm-up does not fail the load: isModelLoaded still becomes true, and
    // isModelFullyLoaded and hasCompletedFirstInference tell the difference.
    co_await warmUp();
    if (!self)
        co_return;
    isModelLoaded = true;
    isModelLoading = false;
}

QCoro::Task<void> WhisperEngine::warmUp() {
    auto instance = transcriber();
    if (!instance)
        co_return;
    QPointer<WhisperEngine> self(this);
    auto warmUpRun = QtConcurrent::run(workers(), [instance]() {
        try {
            // One second of near-silence at 16 kHz. The text is thrown away; what counts is
            // whether the run succeeds.
            instance->transcribe(std::vector<float>(16000, 0.001f), std::nullopt);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    });
    const bool ok = co_await warmUpRun;
    if (!self)
        co_return;
    hasCompletedFirstInference = ok;
    isModelFullyLoaded = ok;
}

QCoro::Task<bool> WhisperEngine::checkMicrophonePermission() {
    // Linux asks nobody: capture is allowed when there is something to capture from.
    co_return m_environment->microphoneAuthorized ? m_environment->microphoneAuthorized() : false;
}

// Throws inside the coroutine, so a model that is not ready, a refused permission or an audio
// failure reaches whoever awaits the task. A call while already recording changes nothing and
// keeps the samples so far.
QCoro::Task<void> WhisperEngine::startRecording() {
    if (!isModelLoaded || !transcriber())
        throw VTSTTError::modelNotReady();
    if (isRecording)
        co_return;
    QPointer<WhisperEngine> self(this);
    const bool allowed = co_await checkMicrophonePermission();
    if (!self)
        co_return;
    if (!allowed)
        throw VTSTTError::microphonePermissionDenied();
    {
        std::lock_guard lock(m_bufferMutex);
        m_audioBuffer.clear();
    }
    setupAudioEngine();
    auto opening = startAudioEngine();
    co_await opening;
    if (!self)
        co_return;
    // Set only once the input is open; until then the tap discards what it is given.
    isRecording = true;
}

void WhisperEngine::setupAudioEngine() {
    if (m_audioEngine) {
        m_audioEngine->removeTap();
        m_audioEngine->stop();
    }
    m_audioEngine = m_environment->makeAudioInput();
    if (!m_audioEngine)
        return;
    // The tap holds a plain this, so the destructor, endRecording() and the replacement above all
    // remove the tap before they let go of the input.
    m_audioEngine->installTap([this](const float* samples, qsizetype count) {
        if (isRecording)
            convertAndAppend(samples, count);
    });
}

void WhisperEngine::convertAndAppend(const float* samples, qsizetype count) {
    // The audio input has already converted to 16 kHz mono, each sample once.
    std::lock_guard lock(m_bufferMutex);
    m_audioBuffer.insert(m_audioBuffer.end(), samples, samples + count);
}

QCoro::Task<void> WhisperEngine::startAudioEngine() {
    if (!m_audioEngine)
        throw VTSTTError::audioEngineSetupFailed(QStringLiteral("Audio engine not initialized"));
    if (!m_audioEngine->isRunning()) {
        auto opening = m_audioEngine->startInBackground();
        co_await opening;
    }
}

void WhisperEngine::endRecording() {
    // The input hands over what it still holds while isRecording lets the tap take it.
    if (m_audioEngine)
        m_audioEngine->stop();
    isRecording = false;
    if (m_audioEngine)
        m_audioEngine->removeTap();
    m_audioEngine.reset();
}

std::size_t WhisperEngine::bufferedSampleCount() const {
    std::lock_guard lock(m_bufferMutex);
    return m_audioBuffer.size();
}

void WhisperEngine::stopRecording() {
    endRecording();
    std::vector<float> samples;
    {
        std::lock_guard lock(m_bufferMutex);
        samples.swap(m_audioBuffer);
    }
    if (samples.empty()) {
        // Later, on the main thread, as a transcription's result would come.
        QPointer<WhisperEngine> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self)
                self->deliver(VTSTTResult::success(QString()));
        });
        return;
    }
    // The returned task is dropped: a QCoro task starts at once and runs on without its handle,
    // and the result arrives through deliver().
    transcribe(std::move(samples));
}

// Ends the recording without delivering a result. A transcription already handed to a worker is
// not stopped by this and still delivers.
void WhisperEngine::cancelRecording() {
    endRecording();
    std::lock_guard lock(m_bufferMutex);
    m_audioBuffer.clear();
}

QCoro::Task<void> WhisperEngine::transcribe(std::vector<float> samples) {
    auto instance = transcriber();
    QPointer<WhisperEngine> self(this);
    // mutable lets the captured samples be moved on; in a const lambda std::move would copy the
    // whole recording.
    auto run = QtConcurrent::run(workers(), [instance, samples = std::move(samples)]() mutable {
        return transcribeSamples(instance.get(), std::move(samples));
    });
    const VTSTTResult result = co_await run;
    if (self)
        self->deliver(result);
}

DecodingOptions WhisperEngine::decodingOptions(std::optional<QString> language, bool detectLanguage) {
    DecodingOptions options;
    options.language = std::move(language);
    options.detectLanguage = detectLanguage;
    return options;
}

// Runs on a worker and uses no engine members. Exceptions from the transcriber become failure
// results, while silence counts as success with empty text.
VTSTTResult WhisperEngine::transcribeSamples(WhisperTranscriber* transcriber, std::vector<float> samples) {
    if (!transcriber)
        return VTSTTResult::failure(VTSTTError::modelNotReady());
    if (samples.empty())
        return VTSTTResult::success(QString());
    float sumSquares = 0.0f;
    float peak = 0.0f;
    for (float s : samples) {
        sumSquares += s * s;
        peak = std::max(peak, std::fabs(s));
    }
    const float rms = std::sqrt(sumSquares / static_cast<float>(samples.size()));
    // The negated comparison also catches NaN from bad samples. A recording of constant 0.0005 has
    // an RMS of 0.0005 and gives empty text without running the model.
    if (!(rms > 0.001f))
        return VTSTTResult::success(QString());
    if (!(peak > 0.0001f))
        return VTSTTResult::success(QString());
    // Doubles the level but caps the peak at 0.8: a peak of 0.1 becomes 0.2, 0.5 becomes 0.8, and
    // 1.0 is lowered to 0.8.
    const float target = std::min(2.0f * peak, 0.8f);
    for (float& s : samples)
        s = s / peak * target;
    QString language;
    try {
        // The first pass serves only to find the language, the second decodes with it fixed; both
        // see the same scaled samples. An empty first result falls back to English.
        const auto detected = transcriber->transcribe(samples, decodingOptions(std::nullopt, true));
        language = detected.empty() ? QStringLiteral("en") : detected.front().language;
    } catch (const std::exception& e) {
        return VTSTTResult::failure(VTSTTError::transcriptionFailed(QString::fromUtf8(e.what())));
    }
    try {
        const auto results = transcriber->transcribe(samples, decodingOptions(language, false));
        return VTSTTResult::success(cleanTranscription(results.empty() ? QString() : results.front().text));
    } catch (const std::exception& e) {
        return VTSTTResult::failure(VTSTTError::transcriptionFailed(QString::fromUtf8(e.what())));
    }
}

QString WhisperEngine::cleanTranscription(const QString& text) {
    QString cleaned = text.trimmed();
    cleaned.replace(QStringLiteral("  "), QStringLiteral(" "));
    cleaned.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (cleaned.isEmpty())
        return cleaned;
    // The first user-perceived character may be a surrogate pair.
    const int firstLength = cleaned.at(0).isHighSurrogate() && cleaned.size() > 1 ? 2 : 1;
    const QString first = cleaned.left(firstLength);
    // Matches exactly one Latin letter, so "hello" becomes "Hello" while text that starts with a
    // digit, a quote or another script is returned unchanged.
    static const QRegularExpression latin(QStringLiteral("^\\p{Latin}$"));
    if (!latin.match(first).hasMatch())
        return cleaned;
    return first.toUpper() + cleaned.mid(firstLength);
}
