// The real local Whisper engine behind VTSTT on the real audio path: a PulseAudio pipe source as
// the microphone, QAudioSource capture, the tiny generated model.
#include "FifoWriter.h"
#include "WhisperModelFixture.h"

#include "RunTask.h"

#include "FakeSystemInfo.h"

#include <QAudioDevice>
#include <QMediaDevices>

using namespace speechtest;
using namespace whispertest;
using testsupport::runTask;
using testsupport::waitUntil;

namespace {

// The fixture builds everything a spoken turn needs, then leaves the tests to press and release.
// Declaration order matters: detector keeps a pointer to machine, and stt is declared after the
// environment, detector, recorder and model folder it uses, so it is destroyed before them.
class WhisperSherpaAudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(haveLibraries());
        ASSERT_TRUE(dir.isValid());
        files.folder = dir.filePath(QStringLiteral("model"));
        ASSERT_TRUE(makeModel(files.folder));
        // The pipe source below is loaded as 48000 Hz s16le mono, so the recording is resampled to
        // that rate; at another rate the speech would play too fast or too slow.
        ASSERT_TRUE(
            sox(rawGoForward() + QStringList{QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-r"),
                                             QStringLiteral("48000"), dir.filePath(QStringLiteral("go48.raw"))}));
        QFile file(dir.filePath(QStringLiteral("go48.raw")));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        speech48 = file.readAll();

        fifo = dir.filePath(QStringLiteral("mic.fifo"));
        ASSERT_FALSE(
            modules
                .load({QStringLiteral("module-pipe-source"), QStringLiteral("source_name=vt_whisper_pipe"),
                       QStringLiteral("file=") + fifo, QStringLiteral("format=s16le"), QStringLiteral("rate=48000"),
                       QStringLiteral("channels=1"), QStringLiteral("source_properties=device.description=Pipe_Mic")})
                .isEmpty());
        runTool(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), QStringLiteral("vt_whisper_pipe")});
        // pactl changes the default on the server, and Qt learns of it later through its own
        // connection. Without this wait the capture could open the former default device.
        ASSERT_TRUE(waitUntil([] { return QMediaDevices::defaultAudioInput().id() == "vt_whisper_pipe"; }));

        machine.strings[QStringLiteral("machdep.cpu.brand_string")] = QStringLiteral("Apple M2");
        environment = SpeechEnvironment::standard(QLocale(QStringLiteral("en_US")));
        environment->hardwareDetector = &detector;
        environment->prepareWhisperModel = nullptr;
        // Loading has to happen inside initialize(), because the check below expects the Whisper
        // engine to be current as soon as it returns.
        environment->deferWhisperUntilFirstUse = false;
        // The wrapper passes calls on to the real transcriber and counts them. Recorder points at
        // the one made last.
        environment->makeTranscriber = [this](const WhisperConfiguration&) -> std::shared_ptr<WhisperTranscriber> {
            recorder = std::make_shared<RecordingTranscriber>(createSherpaTranscriber(files, libraryFolder(), 2));
            return recorder;
        };
        stt = std::make_unique<VTSTT>(environment);
        stt->onRecognitionComplete = [this](const VTSTTResult& r) { log.add(r); };
        runTask(stt->initialize(), std::chrono::seconds(60));
        ASSERT_EQ(stt->currentEngine(), VTSTT::SpeechEngine::whisper);
        // speak() takes a count of exactly one stream as the sign of its own capture, so the
        // pre-warm's stream has to be gone first.
        ASSERT_TRUE(waitUntil([] { return sourceOutputsOfThisProcess() == 0; })); // the pre-warm is over
    }

    void TearDown() override {
        // A failed assertion can leave the thread running, and destroying a joinable std::thread
        // ends the whole process.
        if (writer.joinable())
            writer.join();
    }

    // Presses the key, plays the recording into the pipe once the capture is open, and waits
    // until the engine holds all of it.
    void speak() {
        stt->startListening();
        ASSERT_TRUE(waitUntil([&] { return stt->isListening(); }));
        ASSERT_TRUE(waitUntil([] { return sourceOutputsOfThisProcess() == 1; })) << "no capture stream opened";
        writer = std::thread([this] { testsupport::writeToFifo(fifo, speech48); });
        // Two bytes make a sample, and three samples at 48 kHz make one at 16 kHz: 288000 bytes
        // are 144000 samples, or 48000 after conversion. The wait ends at nine tenths of that,
        // here 43200, so samples still under way do not hold it up.
        const std::size_t samples16k = static_cast<std::size_t>(speech48.size() / 2 / 3);
        ASSERT_TRUE(waitUntil([&] { return stt->whisperEngine().bufferedSampleCount() >= samples16k * 9 / 10; },
                              std::chrono::seconds(20)));
    }

    QTemporaryDir dir;
    WhisperModelFiles files;
    QByteArray speech48;
    QString fifo;
    PulseModules modules;
    FakeSystemInfo machine;
    HardwareDetector detector{&machine};
    std::shared_ptr<SpeechEnvironment> environment;
    std::shared_ptr<RecordingTranscriber> recorder;
    std::unique_ptr<VTSTT> stt;
    std::thread writer;
    ResultLog log;
};

TEST_F(WhisperSherpaAudioTest, ARecordingThroughTheMicrophoneGivesTheModelsText) {
    speak();
    stt->stopListening();
    ASSERT_TRUE(waitUntil([&] { return log.count() == 1; }, std::chrono::seconds(60)));
    ASSERT_TRUE(log.at(0).isSuccess()) << log.at(0).error().errorDescription().toStdString();
    EXPECT_EQ(log.at(0).text(), kSaid);
    EXPECT_TRUE(waitUntil([] { return sourceOutputsOfThisProcess() == 0; }));
    EXPECT_EQ(recorder->calls(), 3); // the warm-up and the two passes
}

TEST_F(WhisperSherpaAudioTest, ACancelledRecordingIsNeverTranscribed) {
    speak();
    stt->cancelListening();
    EXPECT_FALSE(stt->isListening());
    ASSERT_TRUE(waitUntil([] { return sourceOutputsOfThisProcess() == 0; }));
    EXPECT_EQ(stt->whisperEngine().bufferedSampleCount(), 0u);
    // A result that was already queued would be delivered here, so the zero count below means more
    // than that nobody had looked yet.
    QCoreApplication::processEvents();
    EXPECT_EQ(log.count(), 0);
    EXPECT_EQ(recorder->calls(), 1); // the warm-up only
    // The next press records and transcribes again.
    writer.join();
    // The join before this is required, since speak() assigns a new thread to writer and assigning
    // over a joinable one ends the process.
    speak();
    stt->stopListening();
    ASSERT_TRUE(waitUntil([&] { return log.count() == 1; }, std::chrono::seconds(60)));
    EXPECT_EQ(log.at(0).text(), kSaid);
}

} // namespace
