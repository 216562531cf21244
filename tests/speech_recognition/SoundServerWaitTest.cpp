// The microphone's opening against a sound server that takes the connection and never answers (a
// hung server, one across a network): the real capture path, its process-wide connection made to
// a socket of the test's own.
#include "SpeechTestSupport.h"

#include "RunTask.h"
#include "SilentSoundServer.h"

#include <QTimer>

using namespace speechtest;
using testsupport::SilentSoundServer;
using testsupport::waitUntil;

namespace {

// The press returns before the server has been waited on, the event loop turns while the capture
// waits for it on a worker, and the start then fails as it did when the wait was the main
// thread's: the utterance brings one failure that says there is no microphone.
TEST(SoundServerWaitTest, AStartWaitsForASilentSoundServerOffTheMainThread) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString socket = dir.filePath(QStringLiteral("native"));
    SilentSoundServer server(socket);
    ASSERT_TRUE(server.listening());
    // Read when the process's connection is made, which no test of this process has made yet.
    qputenv("PULSE_SERVER", ("unix:" + socket).toLocal8Bit());
    auto environment = SpeechEnvironment::standard(QLocale(QStringLiteral("en_US")));
    environment->speechAuthorized = [] { return true; };
    const RecognizerConfig config = grammarConfig();
    environment->makeRecognizer = [config] { return std::make_shared<SpeechRecognizer>(config); };
    ResultLog log;
    VTSTT stt(environment);
    stt.onRecognitionComplete = [&log](const VTSTTResult& r) { log.add(r); };

    stt.startListening();
    EXPECT_EQ(log.count(), 0) << "the press waited on the sound server";
    EXPECT_FALSE(stt.isListening());
    bool turnedWhileWaiting = false;
    QTimer::singleShot(0, [&] { turnedWhileWaiting = log.count() == 0; });
    // The capture gives up on the server after its own limit.
    ASSERT_TRUE(waitUntil([&] { return log.count() == 1; }, std::chrono::seconds(30)));
    EXPECT_TRUE(turnedWhileWaiting);
    ASSERT_FALSE(log.at(0).isSuccess());
    EXPECT_TRUE(log.at(0).error().errorDescription().contains(QLatin1String("No audio input device is available")))
        << log.at(0).error().errorDescription().toStdString();
    EXPECT_FALSE(stt.isListening());
    qunsetenv("PULSE_SERVER");
}

} // namespace
