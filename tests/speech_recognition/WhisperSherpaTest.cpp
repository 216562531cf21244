// The real local Whisper engine (sherpa-onnx's offline recogniser, loaded from the build's copy
// of its libraries) through WhisperEngine and VTSTT, over a tiny generated model.
#include "WhisperModelFixture.h"

#include "ConsoleCapture.h"
#include "RunTask.h"

#include "FakeSystemInfo.h"

#include <cmath>

using namespace speechtest;
using namespace whispertest;
using testsupport::ConsoleCapture;
using testsupport::runTask;
using testsupport::waitUntil;

namespace {

// Makes a 440 Hz sine at 16000 samples a second, the rate the engine's buffer uses, so tone(3.0)
// holds 48000 samples. The length is cut to whole samples, and seconds must not be negative.
std::vector<float> tone(double seconds, float amplitude = 0.3f) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = amplitude * static_cast<float>(std::sin(2 * M_PI * 440.0 * double(i) / 16000.0));
    return samples;
}

// Sets up both engines over one WAV file in place of a microphone: the system recogniser with a
// small grammar, and Whisper over the generated model. Tests may spoil the model files before they
// build a VTSTT, because the transcriber factory reads them only when it is called.
class WhisperSherpaTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(haveLibraries());
        ASSERT_TRUE(dir.isValid());
        files.folder = dir.filePath(QStringLiteral("model"));
        ASSERT_TRUE(makeModel(files.folder));
        wav = goForwardWav(dir, QStringLiteral("go.wav"));
        ASSERT_FALSE(wav.isEmpty());
        machine.strings[QStringLiteral("machdep.cpu.brand_string")] = QStringLiteral("Apple M2");
        environment = std::make_shared<SpeechEnvironment>();
        environment->locale = QLocale(QStringLiteral("en_US"));
        environment->speechAuthorized = [] { return true; };
        environment->microphoneAuthorized = [] { return true; };
        environment->makeAudioInput = trackedWav(wav);
        // Captured by value below, since the factory is called after SetUp has returned.
        const RecognizerConfig config = grammarConfig();
        environment->makeRecognizer = [config] { return std::make_shared<SpeechRecognizer>(config); };
        // Each call builds a new transcriber from the files as they are at that moment and
        // replaces recorder, so a test sees the calls of the latest engine only.
        environment->makeTranscriber = [this](const WhisperConfiguration&) -> std::shared_ptr<WhisperTranscriber> {
            auto real = createSherpaTranscriber(files, libraryFolder(), 2);
            recorder = std::make_shared<RecordingTranscriber>(real);
            return recorder;
        };
        environment->hardwareDetector = &detector;
        // The fake keeps the waits asked for in sleep.asked, which lets a test check them.
        environment->sleep = sleep.function();
    }

    // Gives each caller a fresh facade whose results and progress texts go to the fixture's log
    // and progress. Both callbacks hold the fixture's address, so the facade must not outlive the
    // test.
    std::unique_ptr<VTSTT> make() {
        auto stt = std::make_unique<VTSTT>(environment);
        stt->onRecognitionComplete = [this](const VTSTTResult& r) { log.add(r); };
        QObject::connect(stt.get(), &VTSTT::initializationProgressChanged,
                         [this](const QString& text) { progress.append(text); });
        return stt;
    }

    QTemporaryDir dir;
    WhisperModelFiles files;
    QString wav;
    FakeSystemInfo machine;
    HardwareDetector detector{&machine};
    FakeSleep sleep;
    std::shared_ptr<SpeechEnvironment> environment;
    std::shared_ptr<RecordingTranscriber> recorder;
    ResultLog log;
    QStringList progress;
};

TEST_F(WhisperSherpaTest, LoadsWarmsUpAndTranscribesInTwoPasses) {
    WhisperEngine engine(environment);
    engine.onRecognitionComplete = [this](const VTSTTResult& r) { log.add(r); };
    // Loading includes one inference, the warm-up, so the recorder already has a call before any
    // audio is given. In its lists index 0 is the warm-up, 1 the language pass and 2 the
    // transcription.
    runTask(engine.loadModel(), std::chrono::seconds(60));
    EXPECT_TRUE(engine.isModelLoaded && engine.hasCompletedFirstInference && engine.isModelFullyLoaded);
    ASSERT_TRUE(recorder);
    ASSERT_EQ(recorder->calls(), 1); // the warm-up
    // The warm-up passes no options at all, unlike the two passes below, whose options can be
    // read.
    EXPECT_FALSE(recorder->options[0].has_value());

    // A plain tone is enough, as the generated model gives the same text for it as for speech.
    engine.transcribe(tone(3.0));
    ASSERT_TRUE(waitUntil([&] { return log.count() == 1; }, std::chrono::seconds(60)));
    ASSERT_TRUE(log.at(0).isSuccess()) << log.at(0).error().errorDescription().toStdString();
    EXPECT_EQ(log.at(0).text(), kSaid);
    ASSERT_EQ(recorder->calls(), 3);
    // Pass 1 asks the model for the language, pass 2 transcribes in it.
    EXPECT_TRUE(recorder->options[1]->detectLanguage);
    ASSERT_EQ(recorder->results[1].size(), 1u);
    // The fixture's locale is en_US, so "de" can only have come from the model's own detection,
    // and the second pass has to take it from there.
    EXPECT_EQ(recorder->results[1].front().language, QStringLiteral("de"));
    EXPECT_FALSE(recorder->options[2]->detectLanguage);
    EXPECT_EQ(recorder->options[2]->language, QStringLiteral("de"));
}

TEST_F(WhisperSherpaTest, ARecordingLongerThanOneWindowIsTranscribedWhole) {
    // Calls the static function on a bare transcriber, with no engine, environment or warm-up in
    // between. The tone has 640000 samples where one window takes 480000, so a recording cut at
    // the first window would give the text once instead of twice.
    auto real = createSherpaTranscriber(files, libraryFolder(), 2);
    // The library reads 30 seconds at most; 40 seconds take two windows, each saying the text.
    const VTSTTResult result = WhisperEngine::transcribeSamples(real.get(), tone(40.0));
    ASSERT_TRUE(result.isSuccess());
    EXPECT_EQ(result.text(), kSaid + QLatin1Char(' ') + kSaid);
}

TEST_F(WhisperSherpaTest, TheFacadeSwitchesFromTheSystemEngineOnceWarmAndRecognisesWithIt) {
    // Declared before stt so that it catches the lines of the construction too and is still there
    // when the facade is destroyed.
    ConsoleCapture console;
    auto stt = make();
    // The switch belongs to initialize(): until then the facade answers with the system engine,
    // and afterwards with Whisper.
    EXPECT_EQ(stt->currentEngine(), VTSTT::SpeechEngine::native);
    runTask(stt->initialize(), std::chrono::seconds(60));
    EXPECT_EQ(stt->currentEngine(), VTSTT::SpeechEngine::whisper);
    EXPECT_TRUE(progress.contains(QStringLiteral("Multilingual AI model ready for high-speed production use")));
    EXPECT_EQ(stt->initializationProgress(), QStringLiteral("Ready for high-speed multilingual speech recognition"));
    EXPECT_TRUE(console.text().contains(
        QStringLiteral("🔄 VTSTT: Whisper truly ready - seamlessly upgrading to high-quality multilingual engine")));
    // Either no wait was asked for or exactly one of 500 ms; a further or different wait fails the
    // test.
    EXPECT_TRUE(sleep.asked.isEmpty() || sleep.asked == QList{std::chrono::milliseconds(500)}); // no warm-up waits

    stt->startListening();
    // Listening starts asynchronously, so the state is polled. The later wait for 16000 samples,
    // one second of audio, keeps the stop from coming before anything was recorded.
    ASSERT_TRUE(waitUntil([&] { return stt->isListening(); }));
    EXPECT_TRUE(console.text().contains(QStringLiteral("✅ VTSTT: Started listening with whisper engine")));
    // Audio reaches the buffer, then the key is released (the stop takes the rest of the file).
    ASSERT_TRUE(waitUntil([&] { return stt->whisperEngine().bufferedSampleCount() >= 16000; }));
    stt->stopListening();
    ASSERT_TRUE(waitUntil([&] { return log.count() == 1; }, std::chrono::seconds(60)));
    ASSERT_TRUE(log.at(0).isSuccess()) << log.at(0).error().errorDescription().toStdString();
    EXPECT_EQ(log.at(0).text(), kSaid);
}

// Every file is checked before the library sees it (it ends the process on some of these); what
// passes the checks and still fails in the library is caught. Either way the system engine stays.
TEST_F(WhisperSherpaTest, ABadModelLeavesTheSystemEngineAndSaysWhyOnce) {
    // Each case names itself for the trace, damages a good model, and gives a piece of the reason
    // expected on the console. spoil returns false when it could not do its damage, which fails
    // the test instead of trying an intact model.
    struct Case {
        const char* name;
        std::function<bool(const WhisperModelFiles&)> spoil;
        const char* why;
    };
    // The text patches replace bytes with as many others. In the ONNX files strings carry their
    // length, so the file still parses and only the name is wrong; in the tokens file the dropped
    // blank is made up for by a second newline.
    const Case cases[] = {
        {"corrupt graph (the library throws)",
         [](const WhisperModelFiles& f) { return patchFile(f.encoder(), "Tanh", "Tanx"); }, "does not load"},
        {"cut-off encoder",
         [](const WhisperModelFiles& f) { return QFile::resize(f.encoder(), QFileInfo(f.encoder()).size() / 2); },
         "small-encoder.int8.onnx is damaged or incomplete"},
        {"missing decoder", [](const WhisperModelFiles& f) { return QFile::remove(f.decoder()); },
         "small-decoder.int8.onnx is missing"},
        {"tokens line without a blank",
         [](const WhisperModelFiles& f) { return patchFile(f.tokens(), "IEhhbGxv 1\n", "IEhhbGxv1\n\n"); },
         "small-tokens.txt: line 2 is not"},
        {"tokens line with three fields",
         [](const WhisperModelFiles& f) { return patchFile(f.tokens(), "IEhhbGxv 1\n", "IEhhbG xv 1"); },
         "small-tokens.txt: line 2 is not"},
        {"metadata without the vocabulary size",
         [](const WhisperModelFiles& f) { return patchFile(f.encoder(), "n_vocab", "n_vocaX"); },
         "metadata \"n_vocab\" is missing"},
    };
    // The cases share one folder, so the model is made anew each time; otherwise the damage of one
    // case would still be there in the next and could give the wrong reason.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(makeModel(files.folder));
        ASSERT_TRUE(c.spoil(files));
        // A capture for each case makes the count of one below cover this start only. The progress
        // list belongs to the fixture and is cleared for the same reason.
        ConsoleCapture console;
        progress.clear();
        auto stt = make();
        runTask(stt->initialize(), std::chrono::seconds(60));
        EXPECT_EQ(stt->currentEngine(), VTSTT::SpeechEngine::native);
        EXPECT_TRUE(progress.contains(QStringLiteral("Using native speech recognition")));
        EXPECT_EQ(stt->initializationProgress(), QStringLiteral("Ready for speech recognition"));
        EXPECT_FALSE(stt->whisperEngine().isModelLoaded || stt->whisperEngine().isModelLoading);
        const QStringList why = console.lines().filter(QStringLiteral("Whisper engine unavailable"));
        // Exactly one line: none would leave the user without a reason, and a second would be a
        // repeat.
        ASSERT_EQ(why.size(), 1) << console.text().toStdString();
        EXPECT_TRUE(why.front().contains(QString::fromUtf8(c.why))) << why.front().toStdString();
    }
    // And the system engine does the listening.
    auto stt = make();
    // The folder still holds the last case's spoilt model, so this facade also stays with the
    // system engine. The loop never listened, so the log is empty and its first entry is this
    // recording's result.
    runTask(stt->initialize(), std::chrono::seconds(60));
    stt->startListening();
    ASSERT_TRUE(waitUntil([&] { return stt->isListening(); }));
    EXPECT_EQ(stt->currentEngine(), VTSTT::SpeechEngine::native);
    stt->stopListening();
    ASSERT_TRUE(waitUntil([&] { return log.count() == 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(log.at(0).text(), QStringLiteral("go forward ten meters"));
}

} // namespace
