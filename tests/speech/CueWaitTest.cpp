// Cues against a sound server that takes the connection and never answers: the process-wide
// connection is made to a socket of the test's own.
#include "RunTask.h"
#include "SilentSoundServer.h"

#include "speech/AudioCues.h"

#include "linux/PulseAudioSources.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using testsupport::SilentSoundServer;
using testsupport::waitUntil;

// The cues of a press and a result are asked for, and the event loop turns long before the sound
// server's time limit (which a wait on the main thread would have spent whole on the first cue),
// while the cues' thread has connected to the server and waits on it.
TEST(CueWaitTest, CuesWaitForASilentSoundServerOffTheMainThread) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString socket = dir.filePath(QStringLiteral("native"));
    SilentSoundServer server(socket);
    ASSERT_TRUE(server.listening());
    // Read when the process's connection is made, which no test of this process has made yet.
    qputenv("PULSE_SERVER", ("unix:" + socket).toLocal8Bit());
    QElapsedTimer clock;
    clock.start();
    AudioCues::play(QStringLiteral("Submarine"));
    AudioCues::play(QStringLiteral("Blow"));
    qint64 turnedAt = -1;
    QTimer::singleShot(0, [&] { turnedAt = clock.elapsed(); });
    ASSERT_TRUE(waitUntil([&] { return turnedAt >= 0; }, std::chrono::seconds(30)));
    EXPECT_LT(turnedAt, PulseAudioSources::kLimit.count()) << "a cue waited on the sound server";
    EXPECT_TRUE(waitUntil([&] { return server.connectionWaiting(); }, std::chrono::seconds(30)))
        << "no cue reached the sound server";
    qunsetenv("PULSE_SERVER");
}
