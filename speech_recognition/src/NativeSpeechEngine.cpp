/*
 * Carries one utterance from the microphone to the caller: the input's tap feeds a recognition
 * request, the recogniser works on that request, and its answers come back through handleResult to
 * onRecognitionComplete. setupAudioEngine must come before startRecognition, which does nothing
 * without a request. stop() closes the input and ends the request's audio, but the final text may
 * arrive later, so a generation number, raised at each set-up, tells a late answer from one for
 * the current utterance.
 */
#include "VTSTT/NativeSpeechEngine.h"

#include <QPointer>
#include <QTimer>

std::shared_ptr<RecognitionRequest> NativeSpeechEngine::SpeechAssist::recognitionRequest() const {
    // The caller gets its own shared pointer, so the request stays alive for it even if it is
    // replaced as soon as the lock is released.
    std::lock_guard lock(m_requestMutex);
    return m_recognitionRequest;
}

void NativeSpeechEngine::SpeechAssist::setRecognitionRequest(std::shared_ptr<RecognitionRequest> request) {
    std::lock_guard lock(m_requestMutex);
    m_recognitionRequest = std::move(request);
}

// Abandons the utterance. The request is cleared after the input has stopped, since stopping may
// still push samples through the tap. The input object is kept for the next utterance; tearDown
// drops it too.
void NativeSpeechEngine::SpeechAssist::stopRecognition() {
    if (recognitionTask)
        recognitionTask->cancel();
    if (audioEngine)
        audioEngine->stop();
    setRecognitionRequest(nullptr);
    recognitionTask.reset();
}

void NativeSpeechEngine::SpeechAssist::tearDown() {
    stopRecognition();
    audioEngine.reset();
}

NativeSpeechEngine::NativeSpeechEngine(std::shared_ptr<const SpeechEnvironment> environment, QObject* parent)
    : QObject(parent), m_environment(std::move(environment)) {
    assistant.audioEngine = m_environment->makeAudioInput();
    assistant.speechRecognizer = m_environment->makeRecognizer();
}

NativeSpeechEngine::~NativeSpeechEngine() {
    if (task)
        task->cancel();
    // The tap captures this engine and reads `assistant`, so the input is closed here, while those
    // members still exist.
    assistant.tearDown();
}

void NativeSpeechEngine::deliver(const VTSTTResult& result) {
    if (onRecognitionComplete)
        onRecognitionComplete(result);
}

void NativeSpeechEngine::reset() {
    assistant.stopRecognition();
    recognizedText.clear();
}

QCoro::Task<void> NativeSpeechEngine::setupAudioEngine() {
    if (!assistant.audioEngine)
        assistant.audioEngine = m_environment->makeAudioInput();
    // Set before the input opens, so that the first samples already have a request to go to.
    assistant.setRecognitionRequest(std::make_shared<RecognitionRequest>());
    if (!assistant.audioEngine || !assistant.recognitionRequest())
        throw VTSTTError::audioEngineSetupFailed(QStringLiteral("Audio engine or recognition request unavailable"));
    ++m_generation;
    AudioInput* input = assistant.audioEngine.get();
    input->removeTap();
    // The request is looked up for each buffer: samples that come once it has been cleared are
    // dropped.
    input->installTap([this](const float* samples, qsizetype count) {
        if (auto request = assistant.recognitionRequest())
            request->append(samples, static_cast<std::size_t>(count));
    });
    // The engine may be gone once it has opened: nothing of it is touched after.
    auto opening = input->startInBackground();
    co_await opening;
}

void NativeSpeechEngine::startRecognition() {
    auto request = assistant.recognitionRequest();
    if (!request)
        return;
    // Shared by all callbacks of this utterance, so that each can see the last text heard so far.
    auto holder = std::make_shared<QString>();
    if (!assistant.speechRecognizer) {
        assistant.recognitionTask.reset();
        return;
    }
    const quint64 generation = m_generation;
    assistant.recognitionTask = assistant.speechRecognizer->recognitionTask(
        request, this,
        [this, generation, holder](std::optional<RecognitionResultValue> result,
                                   std::optional<RecognitionErrorValue> error) {
            handleResult(generation, holder, result, error);
        });
}

void NativeSpeechEngine::handleResult(quint64 generation, const std::shared_ptr<QString>& holder,
                                      const std::optional<RecognitionResultValue>& result,
                                      const std::optional<RecognitionErrorValue>& error) {
    if (result) {
        // An empty transcription does not wipe the text held: after a partial "hello" a final
        // empty result still delivers "hello".
        if (!result->bestTranscription.isEmpty())
            *holder = result->bestTranscription;
        if (result->isFinal) {
            recognizedText = holder->trimmed();
            // The callback may set up a new utterance before it returns. If this one was
            // generation 3, m_generation is then 4, and the test below leaves the new utterance
            // running.
            deliver(VTSTTResult::success(recognizedText));
            // Only this utterance's objects: a newer utterance may already be running.
            if (generation == m_generation)
                assistant.stopRecognition();
            return;
        }
    }
    if (error) {
        // This one error is dropped without a word to the caller; any other is delivered as a
        // failure.
        if (error->domain == QLatin1String("kAFAssistantErrorDomain") && error->code == 1101)
            return;
        deliver(VTSTTResult::failure(VTSTTError::transcriptionFailed(error->localizedDescription)));
    }
}

void NativeSpeechEngine::stop() {
    if (!isListening)
        return;
    isListening = false;
    // Cancels the previous stop's task, so that a failure report still waiting from it is not
    // delivered.
    if (task)
        task->cancel();
    auto stopTask = std::make_shared<StopTask>();
    task = stopTask;
    // Done at once, so that a start right after this stop finds the previous utterance handed over.
    // What was captured goes to the request before it hears that the audio has ended.
    if (assistant.audioEngine)
        assistant.audioEngine->stop();
    if (auto request = assistant.recognitionRequest())
        request->endAudio();
    finishStopping();
    if (!hasRecognizer()) {
        // Without a recogniser for the locale nothing would ever answer this utterance.
        const QString detail =
            QStringLiteral("no speech recognition model is installed for \"%1\" (PocketSphinx models live in %2)")
                .arg(m_environment->locale.name(), SpeechRecognizer::defaultModelDirectory());
        // Reported from the event loop, so the callback does not run inside stop(). A later stop
        // or the destructor can still cancel it through the task captured here.
        QPointer<NativeSpeechEngine> self(this);
        QTimer::singleShot(0, this, [self, stopTask, detail] {
            if (self && !stopTask->cancelled)
                self->deliver(VTSTTResult::failure(VTSTTError::transcriptionFailed(detail)));
        });
    }
}

void NativeSpeechEngine::finishStopping() {
    if (assistant.audioEngine) {
        // The tap goes only now: stop() has already closed the input with it in place, so the last
        // samples reached the request.
        assistant.audioEngine->removeTap();
        assistant.audioEngine->stop();
    }
    if (task && task->cancelled)
        return;
    assistant.setRecognitionRequest(nullptr);
    // Released without cancel(), unlike in stopRecognition, because the answer to this utterance
    // is still wanted.
    assistant.recognitionTask.reset();
}
