// Speech input on the real audio path: PulseAudio sources, QAudioSource, PocketSphinx.
#include "SpeechTestSupport.h"

#include "RunTask.h"

#include <QAudioDevice>
#include <QMediaDevices>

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

    void makeDefault(const QString& source) {
        runTool(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), source});
        ASSERT_TRUE(waitUntil([&] { return QMediaDevices::defaultAudioInput().id() == source.toUtf8(); }))
            << "Qt did not see the default input change";
    }

    // Plays the recording into the pipe once our capture is open.
    void speak() {
        ASSERT_TRUE(waitUntil([] { return sourceOutputsOfThisProcess() == 1; })) << "no capture stream opened";
        writer = std::thread([this] {
            const int fd = ::open(fifo.toLocal8Bit().constData(), O_WRONLY);
            if (fd < 0)
                return;
            qsizetype done = 0;
            while (done < speech48.size()) {
                const ssize_t n = ::write(fd, speech48.constData() + done, static_cast<size_t>(speech48.size() - done));
                if (n <= 0)
                    break;
                done += n;
            }
            ::close(fd);
        });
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

} // namespace
