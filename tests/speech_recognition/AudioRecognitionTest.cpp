// Speech input on the real audio path: PulseAudio sources, QAudioSource, PocketSphinx.
#include "FifoWriter.h"
#include "SpeechTestSupport.h"

#include "RunTask.h"

#include "linux/LinuxPermissionBackend.h"
#include "linux/PulseAudioSources.h"

#include <QAudioDevice>
#include <QMediaDevices>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace speechtest;
using testsupport::waitUntil;

namespace {

class AudioRecognitionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(
            sox(rawGoForward() + QStringList{QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-r"),
                                             QStringLiteral("48000"), dir.filePath(QStringLiteral("go48.raw"))}));
        QFile file(dir.filePath(QStringLiteral("go48.raw")));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        speech48 = file.readAll();
        environment = SpeechEnvironment::standard(QLocale(QStringLiteral("en_US")));
        const RecognizerConfig config = grammarConfig();
        environment->makeRecognizer = [config] { return std::make_shared<SpeechRecognizer>(config); };
    }

    // A 48 kHz pipe source made the default input.
    void usePipeSource() {
        fifo = dir.filePath(QStringLiteral("mic.fifo"));
        ASSERT_FALSE(
            modules
                .load({QStringLiteral("module-pipe-source"), QStringLiteral("source_name=vt_pipe"),
                       QStringLiteral("file=") + fifo, QStringLiteral("format=s16le"), QStringLiteral("rate=48000"),
                       QStringLiteral("channels=1"), QStringLiteral("source_properties=device.description=Pipe_Mic")})
                .isEmpty());
        makeDefault(QStringLiteral("vt_pipe"));
    }

    // A silent source, named by its description.
    void useNullSource(const QString& name = QStringLiteral("vt_silence")) {
        ASSERT_FALSE(modules
                         .load({QStringLiteral("module-null-source"), QStringLiteral("source_name=") + name,
                                QStringLiteral("description=Silent_Mic")})
                         .isEmpty());
        makeDefault(name);
    }

    void makeDefault(const QString& source) {
        runTool(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), source});
        ASSERT_TRUE(waitUntil([&] { return QMediaDevices::defaultAudioInput().id() == source.toUtf8(); }))
            << "Qt did not see the default input change";
    }

    // Plays the recording into the pipe once our capture is open.
    void speak() {
        ASSERT_TRUE(waitUntil([] { return sourceOutputsOfThisProcess() == 1; })) << "no capture stream opened";
        writer = std::thread([this] { testsupport::writeToFifo(fifo, speech48); });
    }

    void TearDown() override {
        if (writer.joinable())
            writer.join();
    }

    // Lets the audio reach us as a speaker's would: its length plus a margin.
    static void holdKey(std::chrono::milliseconds duration) {
        QEventLoop loop;
        QTimer::singleShot(duration, &loop, &QEventLoop::quit);
        loop.exec();
    }

    QTemporaryDir dir;
    QByteArray speech48;
    QString fifo;
    PulseModules modules;
    std::shared_ptr<SpeechEnvironment> environment;
    std::thread writer;
    ResultLog log;
};

TEST_F(AudioRecognitionTest, PipeSourceAt48kHzGivesTheGrammarWords) {
    usePipeSource();
    VTSTT stt(environment);
    stt.onRecognitionComplete = [this](const VTSTTResult& r) { log.add(r); };
    stt.startListening();
    ASSERT_TRUE(waitUntil([&] { return stt.isListening(); }));
    speak();
    holdKey(std::chrono::milliseconds(3800));
    stt.stopListening();
    EXPECT_FALSE(stt.isListening());
    ASSERT_TRUE(waitUntil([&] { return log.count() == 1; }, std::chrono::seconds(20)));
    ASSERT_TRUE(log.at(0).isSuccess()) << log.at(0).error().errorDescription().toStdString();
    EXPECT_EQ(log.at(0).text(), QStringLiteral("go forward ten meters"));
    EXPECT_TRUE(waitUntil([] { return sourceOutputsOfThisProcess() == 0; }));
    holdKey(std::chrono::milliseconds(200));
    EXPECT_EQ(log.count(), 1);
}

TEST_F(AudioRecognitionTest, PipeSourceGivesTheBareEnginesWordsWithTheGeneralModel) {
    auto general = SpeechRecognizer::forLocale(QLocale(QStringLiteral("en_US")));
    ASSERT_TRUE(general);
    QFile raw(testData(QStringLiteral("goforward.raw")));
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    const QByteArray bytes = raw.readAll();
    std::vector<std::int16_t> samples(static_cast<std::size_t>(bytes.size() / 2));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * 2);
    const auto bare = general->decode(samples, 2048);
    ASSERT_TRUE(bare);
    ASSERT_FALSE(bare->isEmpty());

    usePipeSource();
    environment->makeRecognizer = [general] { return general; };
    VTSTT stt(environment);
    stt.onRecognitionComplete = [this](const VTSTTResult& r) { log.add(r); };
    stt.startListening();
    speak();
    holdKey(std::chrono::milliseconds(3800));
    stt.stopListening();
    ASSERT_TRUE(waitUntil([&] { return log.count() == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(log.at(0).text(), *bare);
}

TEST_F(AudioRecognitionTest, NullSourceGivesTheEmptyText) {
    useNullSource();
    VTSTT stt(environment);
    stt.onRecognitionComplete = [this](const VTSTTResult& r) { log.add(r); };
    stt.startListening();
    holdKey(std::chrono::milliseconds(1000));
    stt.stopListening();
    ASSERT_TRUE(waitUntil([&] { return log.count() == 1; }, std::chrono::seconds(20)));
    ASSERT_TRUE(log.at(0).isSuccess());
    EXPECT_EQ(log.at(0).text(), QString());
}

TEST_F(AudioRecognitionTest, NoInputDeviceFailsTheStart) {
    // The test environment has only a null sink, whose monitor is no microphone (Qt 6.8's media
    // back end lists it as an input; the sound server's own list is what the capture reads).
    ASSERT_TRUE(waitUntil([] { return !PulseAudioSources::state().hasInput(); }));
    VTSTT stt(environment);
    stt.onRecognitionComplete = [this](const VTSTTResult& r) { log.add(r); };
    stt.startListening();
    ASSERT_TRUE(waitUntil([&] { return log.count() == 1; }));
    EXPECT_EQ(log.at(0).error(), VTSTTError::transcriptionFailed(QStringLiteral("No audio input device is available")));
    EXPECT_FALSE(stt.isListening());
    stt.stopListening();
    holdKey(std::chrono::milliseconds(200));
    EXPECT_EQ(log.count(), 1);
}

// However the utterance ends, the microphone is closed afterwards.
TEST_F(AudioRecognitionTest, NoCaptureStreamOutlivesTheUtterance) {
    useNullSource();
    enum class End { stop, cancel, stopBeforeStart, cancelBeforeStart, cap, destroyed };
    for (End end : {End::stop, End::cancel, End::stopBeforeStart, End::cancelBeforeStart, End::cap, End::destroyed}) {
        SCOPED_TRACE(static_cast<int>(end));
        FakeSleep sleep;
        sleep.hold = true;
        environment->sleep = sleep.function();
        environment->recordingLimit = end == End::cap ? std::chrono::milliseconds(400) : kMaxRecordingDuration;
        auto stt = std::make_unique<VTSTT>(environment);
        stt->onRecognitionComplete = [this](const VTSTTResult& r) { log.add(r); };
        const bool early = end == End::stopBeforeStart || end == End::cancelBeforeStart;
        std::optional<QCoro::Task<void>> init;
        if (early) {
            init.emplace(stt->initialize());
            ASSERT_TRUE(waitUntil([] { return sourceOutputsOfThisProcess() == 1; })); // the pre-warm's
        } else {
            sleep.released = true;
        }
        stt->startListening();
        if (early) {
            end == End::stopBeforeStart ? stt->stopListening() : stt->cancelListening();
            sleep.released = true;
        }
        ASSERT_TRUE(waitUntil([] { return sourceOutputsOfThisProcess() == 1; }) || early);
        holdKey(std::chrono::milliseconds(600));
        switch (end) {
        case End::stop:
            stt->stopListening();
            break;
        case End::cancel:
            stt->cancelListening();
            break;
        case End::destroyed:
            stt.reset();
            break;
        default:
            break;
        }
        EXPECT_TRUE(waitUntil([] { return sourceOutputsOfThisProcess() == 0; }, std::chrono::seconds(5)));
        if (stt) {
            EXPECT_FALSE(stt->isListening());
        }
        const bool oneResult = end == End::stop || end == End::stopBeforeStart || end == End::cap;
        if (oneResult) {
            EXPECT_TRUE(waitUntil([&] { return log.count() == 1; }, std::chrono::seconds(20)));
        }
        holdKey(std::chrono::milliseconds(300));
        EXPECT_EQ(log.count(), oneResult ? 1 : 0);
        log.results.clear();
    }
}

// Two microphones, another listed first and fed silence: the one the server has as its default is
// recorded, by its name.
TEST_F(AudioRecognitionTest, TheServersDefaultMicrophoneIsRecordedNotTheOneListedFirst) {
    const QString otherFifo = dir.filePath(QStringLiteral("other.fifo"));
    ASSERT_FALSE(modules
                     .load({QStringLiteral("module-pipe-source"), QStringLiteral("source_name=vt_first"),
                            QStringLiteral("file=") + otherFifo, QStringLiteral("format=s16le"),
                            QStringLiteral("rate=48000"), QStringLiteral("channels=1"),
                            QStringLiteral("source_properties=device.description=Test_Output_Mic")})
                     .isEmpty());
    // Qt 6.4's default input does not follow the server's default here: the server's own word
    // is what counts.
    fifo = dir.filePath(QStringLiteral("mic.fifo"));
    ASSERT_FALSE(
        modules
            .load({QStringLiteral("module-pipe-source"), QStringLiteral("source_name=vt_pipe"),
                   QStringLiteral("file=") + fifo, QStringLiteral("format=s16le"), QStringLiteral("rate=48000"),
                   QStringLiteral("channels=1"), QStringLiteral("source_properties=device.description=Pipe_Mic")})
            .isEmpty());
    runTool(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), QStringLiteral("vt_pipe")});
    ASSERT_EQ(runTool(QStringLiteral("pactl"), {QStringLiteral("get-default-source")}).trimmed(),
              QStringLiteral("vt_pipe"));
    const QString sources =
        runTool(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")});
    ASSERT_LT(sources.indexOf(QStringLiteral("vt_first")), sources.indexOf(QStringLiteral("vt_pipe")))
        << sources.toStdString();
    QString opened;
    const auto makeInput = environment->makeAudioInput;
    std::vector<PulseAudioInput*> inputs;
    environment->makeAudioInput = [&inputs] {
        auto input = std::make_unique<PulseAudioInput>();
        inputs.push_back(input.get());
        return input;
    };
    VTSTT stt(environment);
    stt.onRecognitionComplete = [this](const VTSTTResult& r) { log.add(r); };
    stt.startListening();
    ASSERT_TRUE(waitUntil([&] { return stt.isListening(); }));
    for (PulseAudioInput* input : inputs)
        if (input->isRunning())
            opened = input->sourceName();
    EXPECT_EQ(opened, QStringLiteral("vt_pipe"));
    // Less than the pipe holds: a source nobody records from need not read it.
    std::thread silence([&] { testsupport::writeToFifo(otherFifo, QByteArray(16000, '\0')); });
    speak();
    holdKey(std::chrono::milliseconds(3800));
    stt.stopListening();
    silence.join();
    ASSERT_TRUE(waitUntil([&] { return log.count() == 1; }, std::chrono::seconds(20)));
    ASSERT_TRUE(log.at(0).isSuccess()) << log.at(0).error().errorDescription().toStdString();
    EXPECT_EQ(log.at(0).text(), QStringLiteral("go forward ten meters"));
    environment->makeAudioInput = makeInput;
}

// The microphone check asks the sound server afresh: a microphone just removed is gone from the
// very next answer, and a sink's monitor is none.
TEST_F(AudioRecognitionTest, ARemovedMicrophoneIsGoneFromTheNextAnswer) {
    LinuxPermissionBackend permissions;
    const auto microphone = SpeechEnvironment::standard()->microphoneAuthorized;
    EXPECT_FALSE(microphone()) << "only the null sink's monitor is there";
    EXPECT_EQ(permissions.microphone(), PermissionBackend::Answer::denied);
    const QString index = modules.load({QStringLiteral("module-null-source"), QStringLiteral("source_name=vt_gone"),
                                        QStringLiteral("description=Unplugged_Mic")});
    ASSERT_FALSE(index.isEmpty());
    EXPECT_TRUE(microphone());
    EXPECT_EQ(permissions.microphone(), PermissionBackend::Answer::authorized);
    runTool(QStringLiteral("pactl"), {QStringLiteral("unload-module"), index});
    EXPECT_FALSE(microphone());
    EXPECT_EQ(permissions.microphone(), PermissionBackend::Answer::denied);
}

} // namespace
