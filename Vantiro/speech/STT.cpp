/*
 * Listens through an audio input, feeds the samples to a recogniser and reports text and failures
 * to a delegate. startListening installs a tap that hands the samples to both the request and the
 * recogniser, and results come back through handleRecognition. SystemSTTRecognizer keeps its own
 * copy of the audio and decodes it on a timer for partial text, while the final result comes from
 * the recognition task. Samples arrive on the audio thread, so that copy and the pointer to the
 * current run each have a mutex.
 */
#include "speech/STT.h"

#include <QCoreApplication>
#include <QFuture>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <mutex>

// The text is built from m_case, so m_case has to stay declared before m_utf8.
STTError::STTError(Case c) : m_case(c), m_utf8(localizedDescription().toUtf8()) {}

QString STTError::localizedDescription() const {
    switch (m_case) {
    case Case::speechRecognizerUnavailable:
        return QStringLiteral("Speech recognizer is not available for the selected locale");
    case Case::requestCreationFailed:
        return QStringLiteral("Failed to create speech recognition request");
    case Case::audioEngineFailure:
        return QStringLiteral("Audio engine failed to start");
    }
    return {};
}

// The state of one recognition. The mutex guards the samples only; the flags, the size and the
// timer are used without it, so the code that touches them has to run on one thread.
struct SystemSTTRecognizer::Run {
    std::mutex mutex;
    std::vector<std::int16_t> samples; // what was heard, at 16 kHz
    std::shared_ptr<RecognitionTask> task;
    bool finished = false;
    bool decoding = false;
    // How many samples the latest partial decode was given; an equal count means nothing new was
    // heard.
    std::size_t decodedSize = 0;
    QTimer timer;
};

SystemSTTRecognizer::SystemSTTRecognizer(std::shared_ptr<SpeechRecognizer> recognizer)
    : m_recognizer(std::move(recognizer)) {}

SystemSTTRecognizer::~SystemSTTRecognizer() = default;

std::shared_ptr<RecognitionTask> SystemSTTRecognizer::recognitionTask(std::shared_ptr<RecognitionRequest> request,
                                                                      QObject* context, Handler handler) {
    auto run = std::make_shared<Run>();
    std::weak_ptr<Run> weak = run;
    // The run is held here only: the recogniser's worker must not be the one to release it.
    run->task = m_recognizer->recognitionTask(std::move(request), context, [weak, handler](auto result, auto error) {
        if (auto current = weak.lock()) {
            // Set before the handler runs, so that a partial decode still under way finds it and
            // does not report after the final result or error.
            current->finished = true;
            current->timer.stop();
        }
        handler(result, error);
    });
    const std::shared_ptr<SpeechRecognizer> recognizer = m_recognizer;
    QPointer<QObject> target(context);
    QObject::connect(&run->timer, &QTimer::timeout, &run->timer, [weak, recognizer, handler, target] {
        const auto current = weak.lock();
        // A tick that comes while a decode is running is skipped, so slow decodes do not pile up.
        // A deleted context also ends the reports.
        if (!current || !target || current->finished || current->decoding || current->task->isCancelled())
            return;
        std::vector<std::int16_t> heard;
        {
            std::lock_guard lock(current->mutex);
            if (current->samples.size() == current->decodedSize)
                return;
            // Copied so that the lock is held briefly and the audio thread can go on appending
            // during the decode. Each pass takes the audio from its start: at 16 kHz the first
            // tick has about 8000 samples and the second about 16000.
            heard = current->samples;
        }
        current->decodedSize = heard.size();
        current->decoding = true;
        // The worker gets its own samples and recogniser and does not touch the run. The
        // continuation goes through the application object, so the flags are read and changed on
        // that object's thread.
        QtConcurrent::run([recognizer, heard] {
            return recognizer->decode(heard, 2048);
        }).then(QCoreApplication::instance(), [weak, handler, target](std::optional<QString> text) {
            const auto current = weak.lock();
            if (!current)
                return;
            // Cleared before the checks below, so that a decode without text still lets the next
            // tick start another.
            current->decoding = false;
            if (!target || current->finished || current->task->isCancelled() || !text || text->isEmpty())
                return;
            handler(RecognitionResultValue{*text, false}, std::nullopt);
        });
    });
    run->timer.start(partialInterval);
    // From here heard() fills the new run. The previous one loses its owner, and callbacks that
    // hold only a weak pointer to it find nothing and return.
    std::lock_guard lock(m_runMutex);
    m_run = run;
    return run->task;
}

// The run pointer is copied under one lock and the samples are added under the other, so the two
// locks are not held together here.
void SystemSTTRecognizer::heard(const float* samples, qsizetype count) {
    std::shared_ptr<Run> run;
    {
        std::lock_guard lock(m_runMutex);
        run = m_run;
    }
    if (!run)
        return;
    std::lock_guard lock(run->mutex);
    // Clamping comes first because a sample beyond full scale would not fit in 16 bits. 0.5
    // becomes 16384 (16383.5 rounded away from zero), and 1.5 is cut to 1.0 and becomes 32767.
    for (qsizetype i = 0; i < count; ++i)
        run->samples.push_back(std::int16_t(std::lround(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f)));
}

STT::STT(const QLocale& locale) {
    std::shared_ptr<SpeechRecognizer> recognizer = SpeechRecognizer::forLocale(locale);
    if (!recognizer)
        throw STTError(STTError::Case::speechRecognizerUnavailable);
    speechRecognizer = std::make_shared<SystemSTTRecognizer>(std::move(recognizer));
    audioEngine = std::make_unique<QtAudioInput>();
}

STT::STT(std::shared_ptr<STTRecognizer> recognizer, AudioInputFactory makeAudioInput)
    : speechRecognizer(std::move(recognizer)) {
    // With an empty factory there is no audio input, and startListening reports
    // audioEngineFailure.
    if (makeAudioInput)
        audioEngine = makeAudioInput();
    if (speechRecognizer) {
        // Turns null when m_context is destroyed with this object, and is tested before any member
        // is touched.
        QPointer<QObject> alive(m_context.get());
        speechRecognizer->onAvailabilityChange = [this, alive](bool available) {
            if (alive && m_delegate)
                m_delegate->availabilityDidChange(available);
        };
    }
}

STT::~STT() {
    // The recogniser is shared and may outlive this object, so the callback that captures this is
    // taken out.
    if (speechRecognizer)
        speechRecognizer->onAvailabilityChange = nullptr;
    if (audioEngine) {
        // The tap goes before the stop, the reverse of stopAudio, as the last samples are not
        // wanted here.
        audioEngine->removeTap();
        audioEngine->stop();
    }
    if (recognitionTask)
        recognitionTask->cancel();
}

std::unique_ptr<STT> STT::makeDefault() {
    for (const QLocale& locale : {QLocale::system(), QLocale(QStringLiteral("en_US")), QLocale()}) {
        // An STTError only means that this locale has no recogniser, so the next one is tried.
        // Other exceptions pass through.
        try {
            return std::make_unique<STT>(locale);
        } catch (const STTError&) {
        }
    }
    // No recogniser at all: every start reports the recogniser unavailable.
    return std::make_unique<STT>(nullptr, [] { return std::make_unique<QtAudioInput>(); });
}

void STT::setRecognitionCompletion(std::function<void(const QString&)> completion) {
    onRecognitionComplete = std::move(completion);
}

bool STT::isAvailable() const {
    return speechRecognizer && speechRecognizer->isAvailable();
}

bool STT::supportsOnDeviceRecognition() const {
    return speechRecognizer && speechRecognizer->supportsOnDeviceRecognition();
}

bool STT::requestAuthorization() {
    return SpeechRecognizer::forLocale(QLocale::system()) != nullptr;
}

void STT::fail(const STTFailure& failure) {
    if (m_delegate)
        m_delegate->didFail(failure);
}

void STT::startListening() {
    // Ends any earlier session. The delegate gets didCancelListening on every start, even when
    // nothing was running.
    cancelListening();
    if (!speechRecognizer) {
        fail({STTError(STTError::Case::speechRecognizerUnavailable),
              STTError(STTError::Case::speechRecognizerUnavailable).localizedDescription()});
        return;
    }
    recognitionRequest = std::make_shared<RecognitionRequest>();
    if (!audioEngine) {
        fail({STTError(STTError::Case::audioEngineFailure),
              STTError(STTError::Case::audioEngineFailure).localizedDescription()});
        cancelListening();
        return;
    }
    // Weak pointers, so that the tap does not keep the request or the recogniser alive.
    std::weak_ptr<RecognitionRequest> request = recognitionRequest;
    std::weak_ptr<STTRecognizer> recognizer = speechRecognizer;
    audioEngine->removeTap();
    audioEngine->installTap([request, recognizer](const float* samples, qsizetype count) {
        if (const auto target = request.lock())
            target->append(samples, std::size_t(count));
        if (const auto listener = recognizer.lock())
            listener->heard(samples, count);
    });
    try {
        audioEngine->start();
    } catch (const AudioInputError& error) {
        // The delegate gets didFail first and then didCancelListening, as it does for a
        // recognition error.
        fail({std::nullopt, QString::fromUtf8(error.what())});
        cancelListening();
        return;
    }
    QPointer<QObject> alive(m_context.get());
    // Created only once the audio input runs, so a failed start leaves no task to cancel.
    recognitionTask = speechRecognizer->recognitionTask(
        recognitionRequest, m_context.get(),
        [this, alive](std::optional<RecognitionResultValue> result, std::optional<RecognitionErrorValue> error) {
            if (alive)
                handleRecognition(result, error);
        });
    if (m_delegate)
        m_delegate->didStartListening();
}

void STT::stopAudio() {
    if (!audioEngine)
        return;
    // Stopping hands the last captured samples to the tap; only then does it go.
    audioEngine->stop();
    audioEngine->removeTap();
}

// Audio stops before endAudio, so that the last samples still reach the request. The task and
// request are kept, unlike in cancelListening, because the final result is yet to come.
void STT::stopListening() {
    stopAudio();
    if (recognitionRequest)
        recognitionRequest->endAudio();
    if (m_delegate)
        m_delegate->didStopListening();
}

void STT::cancelListening() {
    stopAudio();
    if (recognitionTask)
        recognitionTask->cancel();
    recognitionTask.reset();
    recognitionRequest.reset();
    if (m_delegate)
        m_delegate->didCancelListening();
}

void STT::handleRecognition(const std::optional<RecognitionResultValue>& result,
                            const std::optional<RecognitionErrorValue>& error) {
    // A partial result leaves the session as it is; a final result or an error releases the task
    // and the request.
    bool done = false;
    if (result) {
        if (m_delegate)
            m_delegate->didRecognize(result->bestTranscription, result->isFinal);
        if (result->isFinal) {
            done = true;
            if (onRecognitionComplete)
                onRecognitionComplete(result->bestTranscription);
        }
    }
    if (error) {
        fail({std::nullopt, error->localizedDescription});
        cancelListening();
        done = true;
    }
    if (done) {
        recognitionTask.reset();
        recognitionRequest.reset();
    }
}
