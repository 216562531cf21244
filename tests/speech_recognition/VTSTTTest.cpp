// The recogniser facade over WAV input, PocketSphinx with a grammar, a fake Whisper engine, a fake
// machine and waits that return at once.
#include "SpeechTestSupport.h"

#include "ConsoleCapture.h"
#include "RunTask.h"

#include "FakeSystemInfo.h"
#include "platform/Workers.h"

#include <QLinearGradient>
#include <QPainter>
#include <QScopeGuard>
#include <QThreadPool>

#include <future>

using namespace speechtest;
using testsupport::ConsoleCapture;
using testsupport::runTask;
using testsupport::waitUntil;

namespace {

// Answers every transcription with the scripted text; can fail the warm-up or the passes.
struct FakeTranscriber final : WhisperTranscriber {
    // Guards the list of calls, which grows whenever a transcription runs.
    std::mutex mutex;
    // One entry per call, in order; an entry without options is a warm-up.
    QList<std::optional<DecodingOptions>> calls;
    bool warmUpFails = false;
    bool passesFail = false;
    // The leading blank, double blank, line break and small first letter are there to be tidied:
    // the upgrade test expects "Hello world again".
    QString text = QStringLiteral(" hello  world\nagain");
    std::vector<TranscriptionResult> transcribe(const std::vector<float>&,
                                                const std::optional<DecodingOptions>& options) override {
        std::lock_guard lock(mutex);
        calls.append(options);
        // Missing options mark the warm-up, which gives no text. The two failure flags are
        // separate so that a test can let the warm-up succeed and only later make the passes fail.
        if (!options) {
            if (warmUpFails)
                throw std::runtime_error("warm-up failed");
            return {};
        }
        if (passesFail)
            throw std::runtime_error("decoder crashed");
        // Every pass reports German, so the language found by the first pass can be followed into
        // the options of the second.
        return {{text, QStringLiteral("de")}};
    }
    int passes() {
        std::lock_guard lock(mutex);
        return static_cast<int>(std::count_if(calls.begin(), calls.end(), [](auto& o) { return o.has_value(); }));
    }
};

// Builds an environment whose hardware, permissions, audio, engines and waits a test can steer.
// Tests adjust the environment first, then call make(), and read the outcome from log, progress,
// console and the input counters.
class VTSTTTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        wav = goForwardWav(dir, QStringLiteral("go.wav"));
        ASSERT_FALSE(wav.isEmpty());
        // The counters are static and would otherwise carry over from the test before.
        TrackedInput::open = 0;
        TrackedInput::made = 0;
        // The processor name decides the engine path. Intel is the default; appleSilicon()
        // overwrites it and has to be called before make(), since the engine choice is already
        // announced on the console when make() returns.
        machine.strings[QStringLiteral("machdep.cpu.brand_string")] = QStringLiteral("Intel(R) Core(TM) i7-8700");
        environment = std::make_shared<SpeechEnvironment>();
        environment->locale = QLocale(QStringLiteral("en_US"));
        // Reads the flag when asked, so a test can withdraw the permission after SetUp.
        environment->speechAuthorized = [this] { return speechAllowed; };
        environment->microphoneAuthorized = [this] { return microphoneAllowed; };
        environment->makeAudioInput = trackedWav(wav);
        const RecognizerConfig config = grammarConfig();
        // The configuration is looked up once and copied in, while each call builds a new
        // recogniser or, with hasRecognizer off, returns null.
        environment->makeRecognizer = [this, config]() -> std::shared_ptr<SpeechRecognizer> {
            return hasRecognizer ? std::make_shared<SpeechRecognizer>(config) : nullptr;
        };
        // Counts the calls and notes the model name, so tests can show that a model was asked for
        // and not loaded twice. Without a scripted transcriber the call goes to the built-in one,
        // which the missing-model test relies on.
        environment->makeTranscriber = [this](const WhisperConfiguration& c) -> std::shared_ptr<WhisperTranscriber> {
            ++transcribersMade;
            modelAsked = c.model;
            if (!transcriber)
                return createBuiltInTranscriber(c);
            return transcriber;
        };
        environment->hardwareDetector = &detector;
        // All waits made through the environment return at once unless the test holds them, so
        // thirty waits of a second cost no real time.
        environment->sleep = sleep.function();
    }

    void appleSilicon() { machine.strings[QStringLiteral("machdep.cpu.brand_string")] = QStringLiteral("Apple M2"); }

    std::unique_ptr<VTSTT> make() {
        auto stt = std::make_unique<VTSTT>(environment);
        stt->onRecognitionComplete = [this](const VTSTTResult& r) { log.add(r); };
        // The connection has no receiver object and ends with the sender.
        QObject::connect(stt.get(), &VTSTT::initializationProgressChanged,
                         [this](const QString& text) { progress.append(text); });
        return stt;
    }

    // Recognition runs on the thread pool and hands its result to the main thread by a queued
    // call: once no pool thread works any more and the calls queued by then have had their turns,
    // every result an utterance could still bring has come.
    static bool recognitionIsOver() {
        // Tests that expect no result, or no further one, need this first: a count of 0 read too
        // early would prove nothing. A timeout gives false, which callers assert on.
        return waitUntil([] { return workers()->activeThreadCount() == 0; }, std::chrono::seconds(60)) &&
               testsupport::afterTurns(3);
    }

    QTemporaryDir dir;
    QString wav;
    FakeSystemInfo machine;
    // Holds a pointer to machine, so machine must be declared above it and so be destroyed later.
    HardwareDetector detector{&machine};
    FakeSleep sleep;
    // Declared after the detector and the sleep it refers to, so the fixture lets go of it before
    // they are destroyed.
    std::shared_ptr<SpeechEnvironment> environment;
    // Null until a test sets it, which selects the built-in transcriber.
    std::shared_ptr<FakeTranscriber> transcriber;
    int transcribersMade = 0;
    QString modelAsked;
    bool speechAllowed = true;
    bool microphoneAllowed = true;
    bool hasRecognizer = true;
    ResultLog log;
    QStringList progress;
    ConsoleCapture console;
};

TEST_F(VTSTTTest, IntelPreparesOnlyTheSystemEngine) {
    auto stt = make();
    EXPECT_EQ(console.lines(), QStringList{QStringLiteral("💻 VTSTT: Using Native Speech for Intel Mac")});
    runTask(stt->initialize());
    EXPECT_EQ(progress, (QStringList{"Starting initialization...", "Preparing native speech recognition...",
                                     "Ready for speech recognition"}));
    // The Whisper path must not be touched at all on Intel, not merely be left unused after
    // loading.
    EXPECT_EQ(transcribersMade, 0);
    // Comparing the whole list also proves that nothing else waited.
    EXPECT_EQ(sleep.asked, QList<std::chrono::milliseconds>{std::chrono::milliseconds(500)}); // the pre-warm
    EXPECT_EQ(TrackedInput::open, 0);
}

TEST_F(VTSTTTest, AppleSiliconUpgradesOnceTheModelIsWarm) {
    // The machine and the transcriber have to be in place before make() and initialize() use them.
    appleSilicon();
    transcriber = std::make_shared<FakeTranscriber>();
    auto stt = make();
    EXPECT_EQ(console.lines(), (QStringList{"🍎 VTSTT: Using Native Speech initially for Apple Silicon",
                                            "📝 VTSTT: Will seamlessly upgrade to multilingual Whisper when ready"}));
    // Drops the two start-up lines, so the later check sees only what initialize() printed.
    console.clear();
    runTask(stt->initialize());
    EXPECT_EQ(progress, (QStringList{"Starting initialization...", "Preparing native speech recognition...",
                                     "Downloading high-quality multilingual AI models...",
                                     "Downloading Whisper multilingual AI model...",
                                     "Warming up multilingual AI model for production...",
                                     "Multilingual AI model ready for high-speed production use",
                                     "Ready for high-speed multilingual speech recognition"}));
    EXPECT_EQ(modelAsked, QStringLiteral("small"));
    EXPECT_EQ(stt->currentEngine(), VTSTT::SpeechEngine::whisper);
    EXPECT_TRUE(console.lines().contains(
        "🔄 VTSTT: Whisper truly ready - seamlessly upgrading to high-quality multilingual engine"));

    // A second preparation repeats its texts but loads nothing again.
    progress.clear();
    runTask(stt->initialize());
    EXPECT_EQ(progress.last(), QStringLiteral("Ready for high-speed multilingual speech recognition"));
    // Still one after two preparations: the loaded transcriber is used again.
    EXPECT_EQ(transcribersMade, 1);

    console.clear();
    stt->startListening();
    // Listening may begin only after some turns of the event loop, so the test waits instead of
    // checking at once.
    ASSERT_TRUE(waitUntil([&] { return stt->isListening(); }));
    EXPECT_EQ(console.lines(), QStringList{QStringLiteral(
                                   "✅ VTSTT: Started listening with whisper engine (HIGH QUALITY MULTILINGUAL)")});
    stt->stopListening();
    ASSERT_TRUE(waitUntil([&] { return log.count() == 1; }));
    // The scripted text comes back with its blanks and line break reduced to single spaces and its
    // first letter capitalised.
    EXPECT_EQ(log.at(0).text(), QStringLiteral("Hello world again"));
    // Detection pass without a language, then the detected one.
    ASSERT_EQ(transcriber->calls.size(), 3);
    // Entry 0 is the warm-up, so the two passes over the utterance are entries 1 and 2.
    EXPECT_FALSE(transcriber->calls[1]->language.has_value());
    EXPECT_TRUE(transcriber->calls[1]->detectLanguage);
    // "de" was reported by the detection pass and is now set as the language, with detection
    // switched off.
    EXPECT_EQ(transcriber->calls[2]->language, QStringLiteral("de"));
    EXPECT_FALSE(transcriber->calls[2]->detectLanguage);
    EXPECT_EQ(TrackedInput::open, 0);
}

TEST_F(VTSTTTest, FailedWarmUpWaitsThirtySecondsThenStaysNative) {
    appleSilicon();
    transcriber = std::make_shared<FakeTranscriber>();
    // Only the warm-up throws; the transcriber itself is created, so preparation gets as far as
    // waiting for it.
    transcriber->warmUpFails = true;
    auto stt = make();
    runTask(stt->initialize());
    // The full sequence is 37 texts: these five, thirty counted ones and two closing ones.
    // Comparing the whole list fixes their order too.
    QStringList expected{"Starting initialization...", "Preparing native speech recognition...",
                         "Downloading high-quality multilingual AI models...",
                         "Downloading Whisper multilingual AI model...",
                         "Warming up multilingual AI model for production..."};
    for (int i = 1; i <= 30; ++i)
        expected.append(QStringLiteral("Warming up multilingual AI model... (%1/30)").arg(i));
    expected << "Using native speech recognition (AI warm-up timeout)"
             << "Ready for speech recognition";
    EXPECT_EQ(progress, expected);
    // Counts only the one-second waits, since the list can hold others such as the 500 ms
    // pre-warm.
    EXPECT_EQ(sleep.asked.count(std::chrono::milliseconds(1000)), 30);
    EXPECT_EQ(stt->currentEngine(), VTSTT::SpeechEngine::native);
}

TEST_F(VTSTTTest, WithoutTheModelFilesTheBuiltInEngineFailsAndStaysNative) {
    appleSilicon();
    auto stt = make(); // the built-in transcriber, and no model in the data folder
    runTask(stt->initialize());
    // Skips the three opening texts, which the other Apple Silicon tests already check.
    EXPECT_EQ(progress.mid(3), (QStringList{"Downloading Whisper multilingual AI model...",
                                            "Using native speech recognition", "Ready for speech recognition"}));
    // A failed load must clear its loading flag as well as leave the model unloaded; otherwise the
    // engine would look busy for good.
    EXPECT_FALSE(stt->whisperEngine().isModelLoading);
    EXPECT_FALSE(stt->isWhisperLoaded());
    try {
        // Creates the transcriber directly to see the error itself, which must name the missing
        // file and the folder searched.
        createBuiltInTranscriber(WhisperConfiguration{});
        FAIL() << "the built-in transcriber was created";
    } catch (const std::exception& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("small-encoder.int8.onnx is missing from ") +
                                                         whisperModelFolder(QStringLiteral("small"))))
            << e.what();
    }
}

TEST_F(VTSTTTest, WhisperFailureFallsBackAndTheNextStartUpgradesAgain) {
    appleSilicon();
    transcriber = std::make_shared<FakeTranscriber>();
    auto stt = make();
    runTask(stt->initialize());
    // Set only after initialize(), so the warm-up has succeeded and Whisper is the engine when the
    // pass fails.
    transcriber->passesFail = true;
    stt->startListening();
    stt->stopListening();
    ASSERT_TRUE(waitUntil([&] { return log.count() == 1; }));
    // The exception's text must survive as the detail of the delivered error. The failed utterance
    // is not recognised again by the other engine; it gives this one failure.
    EXPECT_EQ(log.at(0).error(), VTSTTError::transcriptionFailed(QStringLiteral("decoder crashed")));
    EXPECT_EQ(stt->currentEngine(), VTSTT::SpeechEngine::native);

    console.clear();
    transcriber->passesFail = false;
    stt->startListening();
    // The upgrade happens inside startListening() itself, so its line is first on the cleared
    // console and the engine has changed before the call returns.
    EXPECT_EQ(console.lines().first(),
              QStringLiteral("🚀 VTSTT: SEAMLESS UPGRADE - Switching to high-quality multilingual Whisper engine"));
    EXPECT_EQ(stt->currentEngine(), VTSTT::SpeechEngine::whisper);
    stt->stopListening();
    ASSERT_TRUE(waitUntil([&] { return log.count() == 2; }));
    EXPECT_TRUE(log.at(1).isSuccess());
}

TEST_F(VTSTTTest, WhisperStartErrorsFallBackToTheSystemEngine) {
    appleSilicon();
    transcriber = std::make_shared<FakeTranscriber>();
    auto stt = make();
    runTask(stt->initialize());
    ASSERT_EQ(stt->currentEngine(), VTSTT::SpeechEngine::whisper);
    // Clearing the flag by hand makes Whisper refuse to start although it is still the current
    // engine, which is a different path from a pass that fails later.
    stt->whisperEngine().isModelLoaded = false; // the model went away: modelNotReady
    stt->startListening();
    ASSERT_TRUE(waitUntil([&] { return stt->isListening(); }));
    // The same start moves on to the system engine, so the user needs no second key press.
    EXPECT_EQ(stt->currentEngine(), VTSTT::SpeechEngine::native);
    stt->stopListening();
    ASSERT_TRUE(waitUntil([&] { return log.count() == 1; }, std::chrono::seconds(20)));
    // These words come from the recording through PocketSphinx; the fake transcriber would have
    // given "Hello world again".
    EXPECT_EQ(log.at(0).text(), QStringLiteral("go forward ten meters"));
}

TEST_F(VTSTTTest, StartStopGivesOneTranscript) {
    auto stt = make();
    stt->startListening();
    EXPECT_TRUE(stt->isListening());
    // Start opens the input before it returns when no pre-warm or slow opening is in the way.
    EXPECT_EQ(TrackedInput::open, 1);
    stt->startListening(); // already listening: nothing
    stt->stopListening();
    stt->stopListening(); // not listening: nothing
    EXPECT_EQ(TrackedInput::open, 0);
    // The longer bound leaves time for real decoding on the thread pool.
    ASSERT_TRUE(waitUntil([&] { return log.count() == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(log.at(0).text(), QStringLiteral("go forward ten meters"));
    // The repeated start and stop could only show as a late second result, so the count is read
    // again once none can come.
    ASSERT_TRUE(recognitionIsOver());
    EXPECT_EQ(log.count(), 1);
    EXPECT_EQ(TrackedInput::made, 1); // the audio engine object is kept between utterances
}

// The first utterance's late result leaves the second one's microphone and request alone.
TEST_F(VTSTTTest, LateResultCleansUpOnlyItsOwnRecognition) {
    auto stt = make();
    stt->startListening();
    stt->stopListening();
    // The second utterance begins before the first one's result can arrive, since that needs the
    // event loop and nothing has run it since the stop.
    stt->startListening();
    ASSERT_TRUE(stt->isListening());
    ASSERT_TRUE(waitUntil([&] { return log.count() == 1; }, std::chrono::seconds(20)));
    // The first result is in, yet the one open input belongs to the second utterance and must stay
    // open.
    EXPECT_EQ(TrackedInput::open, 1);
    // The second utterance's request must still be set as well; clearing it would cut that
    // utterance off from its audio.
    EXPECT_TRUE(stt->nativeEngine().assistant.recognitionRequest() != nullptr);
    stt->stopListening();
    ASSERT_TRUE(waitUntil([&] { return log.count() == 2; }, std::chrono::seconds(20)));
    EXPECT_EQ(log.at(0).text(), QStringLiteral("go forward ten meters"));
    EXPECT_EQ(log.at(1).text(), QStringLiteral("go forward ten meters")); // its capture ran undisturbed
}

TEST_F(VTSTTTest, CancelGivesNothing) {
    auto stt = make();
    stt->startListening();
    stt->cancelListening();
    EXPECT_FALSE(stt->isListening());
    EXPECT_EQ(TrackedInput::open, 0);
    // Cancelled work may still be finishing on the pool, so an empty log counts only after this.
    ASSERT_TRUE(recognitionIsOver());
    EXPECT_EQ(log.count(), 0);
}

// A release during the pre-warm reaches the engine once it has started.
TEST_F(VTSTTTest, StopOrCancelBeforeTheEngineRanIsApplied) {
    // The stop round runs first and leaves one result; it is cleared at the end of the loop body,
    // or the cancel round would not find an empty log.
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancel" : "stop");
        // Holding the sleep stops initialize() in the middle of the pre-warm, so the calls below
        // fall inside it.
        sleep.hold = true;
        sleep.released = false;
        auto stt = make();
        auto init = stt->initialize();
        ASSERT_TRUE(VTSTT::isPreWarming());
        // The start is kept back until the pre-warm ends, which is why the engine is not listening
        // yet when the release comes.
        stt->startListening();
        EXPECT_FALSE(stt->isListening());
        if (cancel)
            stt->cancelListening();
        else
            stt->stopListening();
        sleep.released = true;
        ASSERT_TRUE(waitUntil([&] { return !VTSTT::isPreWarming(); }));
        // By now the delayed start and the release or cancel have both been applied. Had the
        // release been dropped, the microphone would have stayed open with nobody holding the key.
        EXPECT_FALSE(stt->isListening());
        EXPECT_EQ(TrackedInput::open, 0);
        if (cancel) {
            ASSERT_TRUE(recognitionIsOver());
            EXPECT_EQ(log.count(), 0);
        } else {
            ASSERT_TRUE(waitUntil([&] { return log.count() == 1; }, std::chrono::seconds(20)));
            EXPECT_EQ(log.at(0).text(), QStringLiteral("go forward ten meters"));
        }
        log.results.clear();
    }
}

// An input that opens, as a sound server's does, in the background and only when the test lets it.
class SlowOpeningInput final : public AudioInput {
public:
    // Keeps a reference to the caller's flag, not a copy, so the test can open the gate later; the
    // flag has to outlive the input.
    SlowOpeningInput(std::unique_ptr<AudioInput> inner, const bool& mayOpen)
        : m_inner(std::move(inner)), m_mayOpen(mayOpen) {}
    void installTap(Tap tap) override { m_inner->installTap(std::move(tap)); }
    void removeTap() override { m_inner->removeTap(); }
    // Starts at once; only startInBackground() waits for the gate.
    void start() override { m_inner->start(); }
    QCoro::Task<void> startInBackground() override {
        ++opening;
        // Checks the gate every 5 ms and gives the event loop its turns in between, so the test
        // goes on while the opening hangs.
        while (!m_mayOpen)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        // Nothing suspends between this and the inner start, so a test on the same thread that
        // sees 0 finds the start already made.
        --opening;
        m_inner->start();
    }
    void stop() override { m_inner->stop(); }
    bool isRunning() const override { return m_inner->isRunning(); }
    // Number of inputs waiting at the gate. It is static because the test never holds the input
    // made by its factory.
    static inline int opening = 0;

private:
    std::unique_ptr<AudioInput> m_inner;
    const bool& m_mayOpen;
};

// A release or a cancel while the microphone is still opening reaches the engine once it has
// opened: the microphone ends closed, and only the release brings the words.
TEST_F(VTSTTTest, StopOrCancelWhileTheMicrophoneOpensIsApplied) {
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancel" : "stop");
        // Declared before stt, so it is still there when stt and the input that refers to it are
        // destroyed.
        bool mayOpen = false;
        const AudioInputFactory tracked = trackedWav(wav);
        // The counting input sits inside the slow one, so it counts as open only once the gate has
        // let it start.
        environment->makeAudioInput = [&] { return std::make_unique<SlowOpeningInput>(tracked(), mayOpen); };
        auto stt = make();
        stt->startListening();
        // Makes sure the opening has really begun; a release sent earlier would test a different
        // moment.
        ASSERT_TRUE(waitUntil([] { return SlowOpeningInput::opening == 1; }));
        EXPECT_FALSE(stt->isListening());
        if (cancel)
            stt->cancelListening();
        else
            stt->stopListening();
        // The release alone brings nothing while no audio has been captured.
        EXPECT_EQ(log.count(), 0);
        mayOpen = true;
        ASSERT_TRUE(waitUntil([] { return SlowOpeningInput::opening == 0; }));
        EXPECT_FALSE(stt->isListening());
        // The input did open after the gate was lifted, so 0 here means that the remembered
        // release or cancel closed it again.
        EXPECT_EQ(TrackedInput::open, 0);
        if (cancel) {
            ASSERT_TRUE(recognitionIsOver());
            EXPECT_EQ(log.count(), 0);
        } else {
            ASSERT_TRUE(waitUntil([&] { return log.count() == 1; }, std::chrono::seconds(20)));
            EXPECT_EQ(log.at(0).text(), QStringLiteral("go forward ten meters"));
        }
        log.results.clear();
    }
}

// Sets the flag once the pre-warm is over. The flag is written after a suspension, so it must
// outlive the coroutine.
QCoro::Task<void> waitAndMark(bool* done) {
    co_await VTSTT::waitForPreWarmingCompletion();
    *done = true;
}

TEST_F(VTSTTTest, PreWarmResumesEveryWaiter) {
    sleep.hold = true;
    auto stt = make();
    auto init = stt->initialize();
    ASSERT_TRUE(VTSTT::isPreWarming());
    // The pre-warm opens the microphone itself, so its input must be closed again at the end.
    EXPECT_EQ(TrackedInput::open, 1);
    bool first = false, second = false;
    // A QCoro task runs at once up to its first suspension, so both are already waiting when the
    // flags are checked.
    auto a = waitAndMark(&first);
    auto b = waitAndMark(&second);
    EXPECT_FALSE(first || second);
    sleep.released = true;
    // Both flags are required, since waking just one waiter would leave the other start hanging.
    ASSERT_TRUE(waitUntil([&] { return first && second; }));
    EXPECT_EQ(TrackedInput::open, 0);
}

TEST_F(VTSTTTest, PreWarmWithoutAuthorizationOnlyClearsItsFlag) {
    speechAllowed = false;
    auto stt = make();
    // Taken after make(), so only inputs made by initialize() would show as a difference.
    const int before = TrackedInput::made;
    runTask(stt->initialize());
    EXPECT_FALSE(VTSTT::isPreWarming());
    EXPECT_EQ(TrackedInput::made, before);
    // Without permission the pre-warm gives up before its 500 ms wait, and no other wait takes its
    // place.
    EXPECT_TRUE(sleep.asked.isEmpty());
}

TEST_F(VTSTTTest, UnauthorizedStartDeliversPermissionFailureAndStillListens) {
    speechAllowed = false;
    auto stt = make();
    stt->startListening();
    // The failure is delivered separately and doesn't stop the start, so the later release still
    // has something to end.
    EXPECT_TRUE(stt->isListening());
    ASSERT_TRUE(waitUntil([&] { return log.count() == 1; }));
    // Only speech recognition was refused here, the microphone remains allowed, yet the same
    // permission error is reported.
    EXPECT_EQ(log.at(0).error(), VTSTTError::microphonePermissionDenied());
    stt->stopListening();
    EXPECT_FALSE(stt->isListening());
    ASSERT_TRUE(recognitionIsOver());
    // The stop must not add a second result to the failure already delivered.
    EXPECT_EQ(log.count(), 1);
}

TEST_F(VTSTTTest, NoRecognizerForTheLocaleFailsNamingTheModel) {
    hasRecognizer = false;
    // The locale is changed along with the missing recogniser because the error detail has to name
    // it.
    environment->locale = QLocale(QStringLiteral("de_DE"));
    auto stt = make();
    stt->startListening();
    stt->stopListening();
    ASSERT_TRUE(waitUntil([&] { return log.count() == 1; }));
    ASSERT_FALSE(log.at(0).isSuccess());
    // The kind of error and the locale in its detail are checked, not the whole sentence, so the
    // wording can change freely.
    EXPECT_EQ(log.at(0).error().errorCase(), VTSTTError::Case::transcriptionFailed);
    EXPECT_TRUE(log.at(0).error().detail().contains(QStringLiteral("de_DE")));
    EXPECT_EQ(TrackedInput::open, 0);
}

TEST_F(VTSTTTest, RecordingCapEndsTheUtteranceLikeAStop) {
    // Short enough for the cap to strike during the test; it is set before make() like the other
    // settings.
    environment->recordingLimit = std::chrono::milliseconds(200);
    auto stt = make();
    stt->startListening();
    // Nobody calls stopListening() here, so only the cap can end the listening.
    ASSERT_TRUE(waitUntil([&] { return !stt->isListening(); }));
    EXPECT_EQ(TrackedInput::open, 0);
    ASSERT_TRUE(waitUntil([&] { return log.count() == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(log.at(0).text(), QStringLiteral("go forward ten meters"));
    stt->stopListening(); // the key's release, later
    ASSERT_TRUE(recognitionIsOver());
    // One utterance gives one result, although both the cap and the later release ended it.
    EXPECT_EQ(log.count(), 1);
}

TEST_F(VTSTTTest, DestroyedMidUtteranceClosesTheInputAndDeliversNothing) {
    auto stt = make();
    stt->startListening();
    EXPECT_EQ(TrackedInput::open, 1);
    // Destruction has to close the input before it returns, as the next check runs without any
    // turn of the event loop.
    stt.reset();
    EXPECT_EQ(TrackedInput::open, 0);
    // Recognition may still be running on the pool after its owner has gone; waiting gives a stray
    // result the time to show up.
    ASSERT_TRUE(recognitionIsOver());
    EXPECT_EQ(log.count(), 0);
}

TEST_F(VTSTTTest, WavAt44kHzStereoGivesTheWordsOf16kHzMono) {
    const QString stereo =
        goForwardWav(dir, QStringLiteral("go44.wav"),
                     {QStringLiteral("-r"), QStringLiteral("44100"), QStringLiteral("-c"), QStringLiteral("2")});
    ASSERT_FALSE(stereo.isEmpty());
    // Confirms that sox did produce two channels; otherwise the second round would only repeat the
    // mono case.
    ASSERT_EQ(WavFileInput::read(stereo).channels, 2);
    for (const QString& path : {wav, stereo}) {
        SCOPED_TRACE(path.toStdString());
        // Chunks of 1500 frames last 93.75 ms at 16 kHz and about 34 ms at 44.1 kHz, so the two
        // rounds also feed the audio in different steps.
        environment->makeAudioInput = trackedWav(path, 1500);
        auto stt = make();
        stt->startListening();
        stt->stopListening();
        ASSERT_TRUE(waitUntil([&] { return log.count() == 1; }, std::chrono::seconds(20)));
        EXPECT_EQ(log.at(0).text(), QStringLiteral("go forward ten meters"));
        // Both rounds wait for a count of 1, so the first result has to go.
        log.results.clear();
    }
}

} // namespace

namespace {

// The painting Qt 6.4 hands to its global pool (a gradient fill, as the dock paints) over an image
// as large as a screen.
void paintAGradientScreen() {
    // An image rather than a widget, because Qt allows painting on a QImage outside the main
    // thread and this runs on a thread of its own.
    QImage screen(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&screen);
    QLinearGradient gradient(0, 0, screen.width(), screen.height());
    gradient.setColorAt(0.0, QColor(0xAF, 0x52, 0xDE));
    gradient.setColorAt(1.0, Qt::black);
    painter.fillRect(screen.rect(), gradient);
}

} // namespace

// Two utterances waiting for their audio on a machine with two cores (the start-up warm-up and the
// onboarding's overlapping) leave painting free to finish: Qt 6.4 waits for its global pool's
// threads to fill, and the window froze for good while the utterances held them.
TEST(SpeechRecognizerThreads, UtterancesWaitingForAudioLeaveQtsPaintingFree) {
    const RecognizerConfig config = grammarConfig();
    // grammarConfig() returns an empty configuration when there is no model for the locale.
    ASSERT_FALSE(config.acousticModel.isEmpty()) << "no PocketSphinx model (scripts/install-deps --tests)";
    SpeechRecognizer recognizer(config);
    QObject context;
    // The global pool as on a machine with two cores, its size then.
    QThreadPool* global = QThreadPool::globalInstance();
    const int globalSize = global->maxThreadCount();
    // This changes the pool for the whole process, hence the saved size and the guard below.
    global->setMaxThreadCount(2);
    // As many utterances as the global pool now has threads: if they ran there, none would be left
    // for painting.
    const int waiting = 2;
    std::vector<std::shared_ptr<RecognitionRequest>> requests;
    std::vector<std::shared_ptr<RecognitionTask>> tasks;
    // Whatever ends the test: the utterances let go and the pool as it was, for the suite's next tests.
    const auto restore = qScopeGuard([&] {
        for (const auto& task : tasks)
            task->cancel();
        global->setMaxThreadCount(globalSize);
    });
    for (int i = 0; i < waiting; ++i) {
        // The request never gets any audio, so its utterance goes on waiting until it is
        // cancelled.
        requests.push_back(std::make_shared<RecognitionRequest>());
        tasks.push_back(recognizer.recognitionTask(requests.back(), &context, [](auto, auto) {}));
    }
    // Each has taken its thread and waits there for audio.
    ASSERT_TRUE(waitUntil(
        [&] { return workers()->activeThreadCount() + QThreadPool::globalInstance()->activeThreadCount() >= waiting; },
        std::chrono::seconds(60)));
    // Painting gets its own thread so that this one can stop waiting after a minute instead of
    // freezing with it.
    std::future<void> painting = std::async(std::launch::async, paintAGradientScreen);
    // A bound only for painting that waits for ever.
    const bool painted = painting.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
    // Cancelled before the result is judged, so painting that is stuck behind the utterances can
    // still finish. The guard cancels once more at the end.
    for (const auto& task : tasks)
        task->cancel();
    EXPECT_TRUE(painted) << "painting waited for the utterances' threads";
    // Cancelling has to free the worker threads too; one still waiting would keep the later tests
    // from seeing an idle pool.
    EXPECT_TRUE(waitUntil([] { return workers()->activeThreadCount() == 0; }, std::chrono::seconds(60)));
    if (!painted)
        painting.wait(); // runs once the cancelled utterances have let the pool go
}
