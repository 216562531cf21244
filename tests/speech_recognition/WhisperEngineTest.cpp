// The Whisper engine's own logic over a scripted transcriber.
#include "SpeechTestSupport.h"

#include "RunTask.h"

using namespace speechtest;
using testsupport::runTask;
using testsupport::waitUntil;

namespace {

// Stands in for the real transcriber: it keeps the samples and options of every call in matching
// order, so that a test can compare the passes by index, and it answers with fixed text instead of
// recognising anything.
struct ScriptedTranscriber final : WhisperTranscriber {
    QList<std::vector<float>> inputs;
    QList<std::optional<DecodingOptions>> options;
    // When false, only the call that asks for language detection comes back empty; the call after
    // it still gets the text.
    bool detectionFinds = true;
    std::vector<TranscriptionResult> transcribe(const std::vector<float>& samples,
                                                const std::optional<DecodingOptions>& o) override {
        inputs.append(samples);
        options.append(o);
        // A call without options, as the warm-up makes, skips this branch and gets the text.
        if (o && o->detectLanguage && !detectionFinds)
            return {};
        // The text is lower case on purpose: a result of "Text" shows that the engine cleaned the
        // transcription before returning it.
        return {{QStringLiteral("text"), QStringLiteral("fr")}};
    }
};

// Takes absolute values, so a negative swing counts as much as a positive one; no samples give 0.
float peakOf(const std::vector<float>& samples) {
    float peak = 0;
    for (float s : samples)
        peak = std::max(peak, std::fabs(s));
    return peak;
}

// Samples that are absent or too quiet give a successful empty text, and the transcriber is never
// called. For a constant signal the RMS equals the sample value, so the last case has an RMS of
// 0.0009.
TEST(WhisperEngineTest, SilenceGateSkipsTheEngine) {
    struct Case {
        const char* name;
        std::vector<float> samples;
    };
    const Case cases[] = {
        {"no samples", {}},
        {"digital silence", std::vector<float>(16000, 0.0f)},
        {"rms below the gate", std::vector<float>(16000, 0.0009f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedTranscriber transcriber;
        const VTSTTResult result = WhisperEngine::transcribeSamples(&transcriber, c.samples);
        ASSERT_TRUE(result.isSuccess());
        EXPECT_EQ(result.text(), QString());
        EXPECT_TRUE(transcriber.inputs.isEmpty());
    }
    // The sample is loud, so silence cannot account for the outcome: a null transcriber gives an
    // error, not an empty text.
    EXPECT_EQ(WhisperEngine::transcribeSamples(nullptr, {0.5f}).error(), VTSTTError::modelNotReady());
}

// The target peak is the smaller of twice the peak and 0.8, and every sample is scaled by the same
// gain. A peak of 0.2 becomes 0.4; 0.6 would become 1.2 and is held at 0.8; 0.9 is turned down to
// 0.8.
TEST(WhisperEngineTest, NormalisesToTwiceThePeakAtMostPointEight) {
    const std::pair<float, float> cases[] = {{0.2f, 0.4f}, {0.6f, 0.8f}, {0.9f, 0.8f}};
    for (auto [peak, expected] : cases) {
        SCOPED_TRACE(peak);
        ScriptedTranscriber transcriber;
        std::vector<float> samples(1600, peak / 2);
        // The one largest sample is negative, so a peak search that ignored the sign would find
        // only half the peak and pick the wrong gain.
        samples[10] = -peak;
        ASSERT_TRUE(WhisperEngine::transcribeSamples(&transcriber, samples).isSuccess());
        // One call detects the language and one transcribes; the first already receives the scaled
        // samples.
        ASSERT_EQ(transcriber.inputs.size(), 2);
        EXPECT_NEAR(peakOf(transcriber.inputs[0]), expected, 1e-6);
        EXPECT_NEAR(transcriber.inputs[0][10], -expected, 1e-6);
        EXPECT_NEAR(transcriber.inputs[0][0], expected / 2, 1e-6);
    }
}

TEST(WhisperEngineTest, SecondPassUsesTheDetectedLanguageOrEnglish) {
    for (const bool found : {true, false}) {
        ScriptedTranscriber transcriber;
        transcriber.detectionFinds = found;
        const VTSTTResult result = WhisperEngine::transcribeSamples(&transcriber, std::vector<float>(1600, 0.3f));
        EXPECT_EQ(result.text(), QStringLiteral("Text"));
        ASSERT_EQ(transcriber.options.size(), 2);
        // Dereferencing is valid because no model load, and so no warm-up without options, has
        // gone through this transcriber.
        const DecodingOptions& first = *transcriber.options[0];
        const DecodingOptions& second = *transcriber.options[1];
        EXPECT_TRUE(first.detectLanguage);
        EXPECT_FALSE(first.language.has_value());
        EXPECT_FALSE(second.detectLanguage);
        // The language comes from the first pass's result; when that result is empty, English
        // takes its place.
        EXPECT_EQ(second.language, found ? QStringLiteral("fr") : QStringLiteral("en"));
        EXPECT_EQ(second.temperature, 0.0);
        EXPECT_EQ(second.sampleLength, 224);
        EXPECT_EQ(second.topK, 5);
        EXPECT_EQ(second.concurrentWorkerCount, 16);
        EXPECT_EQ(second.noSpeechThreshold, 0.6);
    }
}

// Outer white space goes, a newline becomes a space, each pair of spaces becomes one, and the
// first character is upper-cased. A leading digit or quotation mark has no upper case, so the
// letter after it stays as it is. Upper-casing "ß" gives "SS", which makes that text one character
// longer.
TEST(WhisperEngineTest, CleanTranscription) {
    const std::pair<const char*, const char*> cases[] = {
        {" hello  world\nagain ", "Hello world again"},
        {"a   b", "A  b"}, // one pass: three spaces become two
        {"  \n ", ""},
        {"42 apples", "42 apples"},
        {"\"quoted\"", "\"quoted\""},
        {"привет мир", "привет мир"},
        {"éte", "Éte"},
        {"ßtraße", "SStraße"},
    };
    for (auto [in, out] : cases)
        EXPECT_EQ(WhisperEngine::cleanTranscription(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

// Drives a whole engine through load, start and stop over an environment filled by hand, with the
// scripted transcriber in place of a model and an empty recording in place of a microphone.
class WhisperEngineRecordingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        environment = std::make_shared<SpeechEnvironment>();
        // Reads the member at each call, so a test can withdraw the permission after the engine is
        // built.
        environment->microphoneAuthorized = [this] { return microphone; };
        // Every load gets the same transcriber, so its recorded calls stay readable from the test,
        // and the counter shows how often one was requested.
        environment->makeTranscriber = [this](const WhisperConfiguration&) {
            ++made;
            return transcriber;
        };
        // A WAV file with no frames: nothing is ever captured.
        QFile empty(dir.filePath(QStringLiteral("empty.wav")));
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
        // The length is passed explicitly because the header contains zero bytes, and the
        // constructor would otherwise stop at the first one.
        QByteArray header("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0data\0\0\0\0",
                          44);
        empty.write(header);
        empty.close();
        environment->makeAudioInput = trackedWav(empty.fileName());
        engine = std::make_unique<WhisperEngine>(environment);
        engine->onRecognitionComplete = [this](const VTSTTResult& r) { log.add(r); };
    }

    QTemporaryDir dir;
    std::shared_ptr<SpeechEnvironment> environment;
    std::shared_ptr<ScriptedTranscriber> transcriber = std::make_shared<ScriptedTranscriber>();
    int made = 0;
    bool microphone = true;
    std::unique_ptr<WhisperEngine> engine;
    ResultLog log;
};

// The permission is granted during the first attempt, so the missing model alone explains that
// error; the second attempt has the model and lacks only the permission.
TEST_F(WhisperEngineRecordingTest, StartNeedsAModelAndTheMicrophone) {
    try {
        runTask(engine->startRecording());
        FAIL() << "started without a model";
    } catch (const VTSTTError& e) {
        EXPECT_EQ(e, VTSTTError::modelNotReady());
    }
    runTask(engine->loadModel());
    runTask(engine->loadModel()); // after loading: nothing
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(engine->isModelLoaded && engine->hasCompletedFirstInference && engine->isModelFullyLoaded);
    ASSERT_EQ(transcriber->inputs.size(), 1); // the warm-up: one second at 0.001
    EXPECT_EQ(transcriber->inputs[0], std::vector<float>(16000, 0.001f));
    EXPECT_FALSE(transcriber->options[0].has_value());
    microphone = false;
    try {
        runTask(engine->startRecording());
        FAIL() << "started without the microphone";
    } catch (const VTSTTError& e) {
        EXPECT_EQ(e, VTSTTError::microphonePermissionDenied());
    }
}

// Stopping closes the input before it returns, while the result is waited for. The empty recording
// still yields exactly one result, so a caller waiting for the callback is not left hanging.
TEST_F(WhisperEngineRecordingTest, StopBeforeAnyAudioGivesTheEmptyTextWithoutTranscribing) {
    runTask(engine->loadModel());
    runTask(engine->startRecording());
    EXPECT_TRUE(engine->isRecording);
    runTask(engine->startRecording()); // while recording: nothing
    engine->stopRecording();
    EXPECT_FALSE(engine->isRecording);
    EXPECT_EQ(TrackedInput::open, 0);
    ASSERT_TRUE(waitUntil([&] { return log.count() == 1; }));
    EXPECT_EQ(log.at(0).text(), QString());
    EXPECT_EQ(transcriber->inputs.size(), 1); // only the warm-up
}

// Swapping the factory after the engine is built still takes effect, because the engine shares
// this environment and asks for a transcriber only on loading. The test needs a model folder
// without the encoder file, whose absence becomes the error's detail.
TEST_F(WhisperEngineRecordingTest, LoadFailureClearsTheFlags) {
    environment->makeTranscriber = createBuiltInTranscriber;
    try {
        runTask(engine->loadModel());
        FAIL() << "loaded";
    } catch (const VTSTTError& e) {
        EXPECT_EQ(e.errorCase(), VTSTTError::Case::modelDownloadFailed);
        EXPECT_TRUE(e.detail().contains(QStringLiteral("small-encoder.int8.onnx is missing from ") +
                                        whisperModelFolder(QStringLiteral("small"))))
            << e.detail().toStdString();
    }
    EXPECT_FALSE(engine->isModelLoaded || engine->isModelLoading || engine->isModelFullyLoaded);
}

} // namespace
