// The recogniser wrapper: its delegate's order on a fake recogniser, and once on recorded speech.
#include "RunTask.h"

#include "speech/STT.h"

#include "VTSTT/AudioInput.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using testsupport::waitUntil;

namespace {
// Flattens each callback into one line of text in a single list, so one list comparison checks
// both what was reported and the order across different callbacks.
class RecordingDelegate final : public STTDelegate {
public:
    void didStartListening() override { events.append("start"); }
    void didStopListening() override { events.append("stop"); }
    void didCancelListening() override { events.append("cancel"); }
    void didRecognize(const QString& text, bool isFinal) override {
        // The last word tells the two kinds of result apart; the recorded-speech test filters on "
        // partial" with its leading space, so this format and that filter must change together.
        events.append(QStringLiteral("recognize %1 %2").arg(text, isFinal ? "final" : "partial"));
    }
    void didFail(const STTFailure& error) override { events.append("fail " + error.description); }
    void availabilityDidChange(bool available) override {
        events.append(QStringLiteral("available %1").arg(available));
    }
    QStringList events;
};

// Recognises nothing by itself. It keeps the handler it was given, and a test calls that handler
// directly to decide when a partial result, a final result or an error arrives.
class FakeRecognizer final : public STTRecognizer {
public:
    bool isAvailable() const override { return true; }
    bool supportsOnDeviceRecognition() const override { return true; }
    std::shared_ptr<RecognitionTask> recognitionTask(std::shared_ptr<RecognitionRequest> request, QObject*,
                                                     Handler h) override {
        // The request is shared with the caller, so a test can later see on this same object
        // whether its audio was ended.
        lastRequest = std::move(request);
        handler = std::move(h);
        return std::make_shared<RecognitionTask>();
    }
    void heard(const float*, qsizetype count) override { heardSamples += count; }

    std::shared_ptr<RecognitionRequest> lastRequest;
    Handler handler;
    qsizetype heardSamples = 0;
};

// Stands in for a microphone: a start either throws or delivers one block of 160 silent samples
// before it returns, so no thread or event loop is involved.
class FakeInput final : public AudioInput {
public:
    explicit FakeInput(bool fails) : m_fails(fails) {}
    void installTap(Tap tap) override { m_tap = std::move(tap); }
    void removeTap() override { m_tap = nullptr; }
    void start() override {
        // Throwing before the running flag is set leaves a failed input not running and with no
        // samples delivered.
        if (m_fails)
            throw AudioInputError("No input device");
        m_running = true;
        const float samples[160] = {};
        if (m_tap)
            m_tap(samples, 160);
    }
    void stop() override { m_running = false; }
    bool isRunning() const override { return m_running; }

private:
    bool m_fails;
    bool m_running = false;
    Tap m_tap;
};

// Member order matters: the recogniser must exist before the wrapper is built from it, and the
// delegate is declared before the wrapper so that it is destroyed after it.
struct Harness {
    explicit Harness(bool inputFails = false)
        : recognizer(std::make_shared<FakeRecognizer>()),
          stt(recognizer, [inputFails] { return std::make_unique<FakeInput>(inputFails); }) {
        stt.setDelegate(&delegate);
        stt.setRecognitionCompletion([this](const QString& text) { completions.append(text); });
    }
    std::shared_ptr<FakeRecognizer> recognizer;
    RecordingDelegate delegate;
    STT stt;
    QStringList completions;
};

} // namespace

TEST(STT, DelegateSeesEachStepInOrder) {
    Harness h;
    h.stt.startListening();
    // The fake input calls its tap inside start(), so the whole block must have gone through the
    // wrapper to the recogniser by the time startListening() returns.
    EXPECT_EQ(h.recognizer->heardSamples, 160);
    h.recognizer->handler(RecognitionResultValue{"go", false}, std::nullopt);
    EXPECT_TRUE(h.completions.isEmpty()) << "a partial result reaches the delegate only";
    // Stopping ends the request's audio but not the recognition: the handler still has to accept
    // the final result that comes after it.
    h.stt.stopListening();
    EXPECT_TRUE(h.recognizer->lastRequest->audioEnded());
    h.recognizer->handler(RecognitionResultValue{"go forward", true}, std::nullopt);
    // A final result releases the task, while the stop before it does not report a cancel.
    EXPECT_EQ(h.stt.recognitionTask, nullptr);
    // The leading "cancel" is there even on a first start, because starting always clears up an
    // earlier run and reports that to the delegate.
    EXPECT_EQ(h.delegate.events,
              (QStringList{"cancel", "start", "recognize go partial", "stop", "recognize go forward final"}));
    EXPECT_EQ(h.completions, QStringList{"go forward"});

    // The next start tears the last run down first.
    h.delegate.events.clear();
    h.stt.startListening();
    // The handler takes either a result or an error; here the result is empty and only the error's
    // description reaches the delegate.
    h.recognizer->handler(std::nullopt, RecognitionErrorValue{"PocketSphinx", 1, "Model missing"});
    // The first "cancel" belongs to the start and the last one to the clean-up after the failure,
    // which also drops the request.
    EXPECT_EQ(h.delegate.events, (QStringList{"cancel", "start", "fail Model missing", "cancel"}));
    EXPECT_EQ(h.completions, QStringList{"go forward"}) << "no completion for an error";
    EXPECT_EQ(h.stt.recognitionRequest, nullptr);
}

// No "start" is reported when the input throws. The delegate gets the text of the thrown error,
// followed by the same clean-up as for a recognition error.
TEST(STT, AnAudioInputThatDoesNotStartFailsTheStart) {
    Harness h(true);
    h.stt.startListening();
    EXPECT_EQ(h.delegate.events, (QStringList{"cancel", "fail No input device", "cancel"}));
    EXPECT_EQ(h.stt.recognitionTask, nullptr);
}

TEST(STT, ErrorTexts) {
    EXPECT_EQ(STTError(STTError::Case::speechRecognizerUnavailable).localizedDescription(),
              "Speech recognizer is not available for the selected locale");
    EXPECT_EQ(STTError(STTError::Case::requestCreationFailed).localizedDescription(),
              "Failed to create speech recognition request");
    EXPECT_EQ(STTError(STTError::Case::audioEngineFailure).localizedDescription(), "Audio engine failed to start");
}

// Runs the real recogniser, so it needs the installed model, the PocketSphinx test data and the
// sox program.
TEST(STT, RecognisesRecordedSpeechWithPartialHypotheses) {
    auto config = SpeechRecognizer::configForLocale(QLocale(QStringLiteral("en_US")));
    ASSERT_TRUE(config) << "the en-US model is installed";
    const QString data = QStringLiteral(VANTIRO_POCKETSPHINX_DATADIR "/test/data/");
    // The grammar limits what can be recognised to its own phrases, which makes an exact
    // comparison of the final text reasonable.
    config->grammar = data + QStringLiteral("goforward.gram");
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("goforward.wav"));
    QProcess sox;
    // The raw recording has no header, so sox must be told its rate, sample format, width and
    // channel count before it can write a WAV file.
    sox.start(QStringLiteral("sox"), {"-t", "raw", "-r", "16000", "-e", "signed", "-b", "16", "-c", "1",
                                      data + QStringLiteral("goforward.raw"), wav});
    ASSERT_TRUE(sox.waitForFinished(30000) && sox.exitCode() == 0);
    auto recognizer = std::make_shared<SystemSTTRecognizer>(std::make_shared<SpeechRecognizer>(*config));
    // Played at about real speed, so that partial hypotheses come while it plays.
    STT stt(recognizer, [wav] { return std::make_unique<WavFileInput>(wav, 1600, 100); });
    RecordingDelegate delegate;
    stt.setDelegate(&delegate);
    QStringList completions;
    stt.setRecognitionCompletion([&](const QString& text) { completions.append(text); });

    stt.startListening();
    // 1600 frames every 100 ms: the recording's own length, and a little more.
    const auto seconds = std::chrono::milliseconds(QFileInfo(data + QStringLiteral("goforward.raw")).size() / 32);
    // At least that long, and until a partial hypothesis came: a busy machine recognises late.
    QElapsedTimer playing;
    playing.start();
    // Both conditions must hold. The recording has 16000 samples of 2 bytes a second, or 32 bytes
    // per millisecond, so a file of 96000 bytes would give 3000 ms and a wait of at least 3500 ms.
    // The result is not checked here: if no partial hypothesis came in time, the expectation on
    // partial events below fails.
    waitUntil([&] {
        return std::chrono::milliseconds(playing.elapsed()) >= seconds + 500ms && !delegate.events.filter(" partial").isEmpty();
    }, seconds + 30s);
    stt.stopListening();
    // The final text may come only after the stop, so the completion is awaited rather than
    // expected at once.
    ASSERT_TRUE(waitUntil([&] { return !completions.isEmpty(); }, 30s));

    EXPECT_EQ(completions, QStringList{"go forward ten meters"});
    // Ends the test here on a short list, since last() below must not be called on an empty one.
    ASSERT_GE(delegate.events.size(), 4);
    EXPECT_EQ(delegate.events.mid(0, 2), (QStringList{"cancel", "start"}));
    EXPECT_EQ(delegate.events.last(), "recognize go forward ten meters final");
    EXPECT_TRUE(delegate.events.filter(" partial").size() >= 1) << delegate.events.join('|').toStdString();
    // Only its presence is checked, because how many partial results come before it depends on the
    // machine's speed.
    EXPECT_TRUE(delegate.events.contains("stop"));
}
