// What reaches the speakers, recorded from the test environment's null sink.
#include "SegmentServer.h"
#include "SpeechTestSupport.h"

#include "platform/SystemVoice.h"
#include "speech/AppleSpeechProvider.h"
#include "speech/AudioCues.h"
#include "speech/AudioManager.h"
#include "speech/ElevenLabsProvider.h"

#include <algorithm>

using namespace speechtest;
using testsupport::CannedReply;
using testsupport::waitUntil;

namespace {
const QString kShort = QStringLiteral("The weather today is mild and sunny.");
const QString kLong = QStringLiteral("This is a much longer answer that goes on for several seconds, so that "
                                     "there is plenty of time to cut it off before it reaches its end.");

// Holds the rendered audio that the tests of a suite share, so that a sentence's files can be
// reused between them. GoogleTest runs the static set-up and tear-down once for each suite, so the
// derived ElevenLabsPlaybackTest gets a fixture object of its own; the pointer is cleared in
// between.
class AudioPlaybackTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fixtures = new AudioFixtures; }
    static void TearDownTestSuite() {
        delete fixtures;
        fixtures = nullptr;
    }
    // Named after the running test. A test that records more than once has to add a suffix, or its
    // recordings would share one path.
    QString recordingPath() {
        return fixtures->path(QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                              QStringLiteral(".rec.wav"));
    }
    // Measures the WAV rendering of a sentence, which also serves as the expected length for the
    // MP3 made from the same name and text.
    static double lengthOf(const QString& name, const QString& sentence) {
        return soundSeconds(fixtures->wav(name, sentence));
    }
    // How long espeak-ng itself takes to say the sentence in the voice the provider will take.
    static double renderedLength(const QString& name, const QString& sentence) {
        const QString voice = SystemVoice::shared().defaultVoice();
        QString file = QStringLiteral("system-") + name + QLatin1Char('-') + voice;
        // A voice name may contain a slash, which would turn the file name into a path. A voice
        // gmw/en with the name short gives system-short-gmw-en.
        file.replace(QLatin1Char('/'), QLatin1Char('-'));
        return soundSeconds(fixtures->wav(file, sentence, voice));
    }

    // What was heard of an utterance cut short, recorded until the stream has passed `bound`
    // seconds after the first sound: an answer that went on would still sound there.
    static double heardUpTo(SinkRecording& recording, double bound) {
        // A failed wait is only recorded here, so the caller still gets a length to compare.
        EXPECT_TRUE(recording.recordPastFirstSound(bound));
        return recording.finish();
    }

    static AudioFixtures* fixtures;
};
AudioFixtures* AudioPlaybackTest::fixtures = nullptr;
} // namespace

namespace {
QString cueCopy(AudioFixtures& fixtures, const QString& name) {
    // The cue is a Qt resource, which a separate program such as sox cannot open, so it is copied
    // to a real file. Any older copy is removed first because QFile::copy does not overwrite.
    const QString copy = fixtures.path(name + QStringLiteral(".cue.wav"));
    QFile::remove(copy);
    EXPECT_TRUE(QFile::copy(QStringLiteral(":/resources/sounds/%1.wav").arg(name), copy));
    return copy;
}

// The sound below 600 Hz only: "Funk" (392 to 262 Hz) without "Submarine" (988 Hz).
QString lowBand(const QString& wav) {
    const QString low = wav + QStringLiteral(".low.wav");
    // The leading minus makes sox's sinc filter a low-pass: what lies below 600 Hz is kept.
    run(QStringLiteral("sox"), {wav, low, QStringLiteral("sinc"), QStringLiteral("-600")});
    return low;
}
} // namespace

TEST_F(AudioPlaybackTest, EachCueSoundsWhole) {
    for (const char* name : {"Submarine", "Blow", "Funk", "Glass", "Basso"}) {
        const double expected = soundSeconds(cueCopy(*fixtures, QString::fromLatin1(name)));
        // Recording starts before the cue is played, so its beginning is not missed.
        SinkRecording recording(recordingPath() + QLatin1String(name));
        AudioCues::play(QString::fromLatin1(name));
        EXPECT_TRUE(recording.waitForSoundToEnd()) << name;
        EXPECT_NEAR(recording.finish(), expected, 0.02) << name;
    }
}

// A cancel's "Funk" and the next press's "Submarine" a moment later: both sound, and "Funk" is
// heard to its end under the other.
TEST_F(AudioPlaybackTest, ACueIsHeardWholeUnderTheNextOne) {
    // Measured through the same filter as the recording below, so that the two lengths can be
    // compared.
    const double funk = soundSeconds(lowBand(cueCopy(*fixtures, QStringLiteral("Funk"))));
    const double submarine = soundSeconds(cueCopy(*fixtures, QStringLiteral("Submarine")));
    // If the filter removed the cue altogether, both lengths would be zero and the comparison in
    // the loop would prove nothing.
    ASSERT_GT(funk, 0.2);
    // Repeated because the overlap depends on timing; each run writes to its own path.
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        const QString path = recordingPath() + QString::number(run);
        SinkRecording recording(path);
        AudioCues::play(QStringLiteral("Funk"));
        AudioCues::play(QStringLiteral("Submarine"));
        EXPECT_TRUE(recording.waitForSoundToEnd());
        // Only a lower bound, since the mix lasts at least as long as its second cue.
        EXPECT_GE(recording.finish(), submarine - 0.02);
        // Had the second cue cut off the first, the low band would end early.
        EXPECT_NEAR(soundSeconds(lowBand(path)), funk, 0.02);
    }
}

TEST_F(AudioPlaybackTest, TheSystemVoiceSpeaksForAboutTheEnginesRenderingLength) {
    AppleSpeechProvider provider;
    const double expected = renderedLength("short", kShort);
    // A rendering that came out empty or nearly so would make the length check below meaningless.
    ASSERT_GT(expected, 1.0);
    SinkRecording recording(recordingPath());
    provider.speak(kShort);
    // Checked without waiting: the provider must report speaking as soon as speak returns, even if
    // the synthesizer starts later. The wait below therefore allows for a synthesizer that is
    // still null.
    EXPECT_TRUE(provider.isSpeaking());
    EXPECT_TRUE(waitUntil([&] { return provider.synthesizer() && provider.synthesizer()->isSpeaking(); }));
    EXPECT_TRUE(waitUntil([&] { return !provider.isSpeaking(); }, 15s));
    EXPECT_EQ(provider.defaultVoice(), SystemVoice::shared().defaultVoice());
    EXPECT_NEAR(recording.finish(), expected, 0.25);
}

TEST_F(AudioPlaybackTest, ASecondSpeakCutsTheFirstAndStopEndsTheSound) {
    AppleSpeechProvider provider;
    const double shortLength = renderedLength("short", kShort);
    const double longLength = renderedLength("long", kLong);
    // The margin keeps the cases apart. Cut after about 1 s, the first answer plus the short one
    // comes to roughly shortLength + 1, well below longLength.
    ASSERT_GT(longLength, shortLength + 3.0) << "the long answer leaves room to tell a cut one";
    {
        SinkRecording recording(recordingPath());
        provider.speak(kLong);
        ASSERT_TRUE(recording.waitForSound(1.0));
        provider.speak(kShort);
        EXPECT_TRUE(waitUntil([&] { return !provider.isSpeaking(); }, 15s));
        // The first answer, had it gone on, would sound to its end.
        const double heard = heardUpTo(recording, longLength);
        // About 1 s of the first answer was heard before the cut. Requiring 0.6 s beyond the short
        // one leaves slack for timing, yet still shows that both sounded.
        EXPECT_GT(heard, shortLength + 0.6);
        EXPECT_LT(heard, longLength);
    }
    SinkRecording recording(recordingPath() + "2");
    provider.speak(kLong);
    ASSERT_TRUE(recording.waitForSound(1.0));
    provider.stop();
    // No wait here: stop must clear the speaking state before it returns.
    EXPECT_FALSE(provider.isSpeaking());
    // longLength is above 3 s, so half of it is above 1.5 s, clear of the 1 s or so heard before
    // the stop.
    const double heard = heardUpTo(recording, longLength / 2);
    EXPECT_GT(heard, 0.6);
    EXPECT_LT(heard, longLength / 2) << "it sounds for its whole length of " << longLength << " s uncut";
}

TEST_F(AudioPlaybackTest, AudioManagerPlaysMpegAudioForItsDuration) {
    const QByteArray mp3 = fixtures->mp3("short", kShort);
    const double expected = lengthOf("short", kShort);
    AudioManager manager;
    SinkRecording recording(recordingPath());
    manager.play(mp3);
    ASSERT_TRUE(waitUntil([&] { return manager.isPlaying(); }));
    // The player is checked while playing and again after the end: finishing changes isPlaying but
    // does not discard the player.
    ASSERT_NE(manager.player(), nullptr);
    EXPECT_TRUE(waitUntil([&] { return !manager.isPlaying(); }, 15s));
    EXPECT_NE(manager.player(), nullptr) << "kept until the next play or stop";
    EXPECT_NEAR(recording.finish(), expected, 0.25);
}

TEST_F(AudioPlaybackTest, BytesThatPlayNothingStillStopTheEarlierAudio) {
    // Three ways to get no sound: text in place of audio, MPEG data without frames, and no bytes
    // at all. Each must still silence what was playing.
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"not audio", QByteArray(R"({"detail":{"status":"invalid_api_key","message":"Invalid API key"}})")},
        {"no audio frames", fixtures->emptyMp3()},
        {"empty", QByteArray()},
    };
    const QByteArray longMp3 = fixtures->mp3("long", kLong);
    const double longLength = lengthOf("long", kLong);
    for (const auto& [label, bytes] : cases) {
        AudioManager manager;
        SinkRecording recording(recordingPath() + label);
        manager.play(longMp3);
        ASSERT_TRUE(waitUntil([&] { return manager.isPlaying(); }));
        ASSERT_TRUE(recording.waitForSound(0.7)) << label;
        manager.play(bytes);
        // Checked at once and again after the recording, so that a playback starting late is
        // caught too.
        EXPECT_FALSE(manager.isPlaying()) << label;
        const double heard = heardUpTo(recording, longLength / 2);
        EXPECT_FALSE(manager.isPlaying()) << label;
        EXPECT_EQ(manager.player(), nullptr) << label;
        // The wait above saw 0.7 s of sound, so 0.4 s is a loose floor showing that the earlier
        // audio really played before it was cut.
        EXPECT_GT(heard, 0.4) << label;
        EXPECT_LT(heard, longLength / 2) << label << ": it sounds for " << longLength << " s uncut";
    }
}

TEST_F(AudioPlaybackTest, ASecondPlayStopsTheFirstAtOnce) {
    const QByteArray longMp3 = fixtures->mp3("long", kLong);
    const QByteArray shortMp3 = fixtures->mp3("short", kShort);
    const double shortLength = lengthOf("short", kShort);
    const double longLength = lengthOf("long", kLong);
    ASSERT_GT(longLength, shortLength + 3.0) << "the long answer leaves room to tell a cut one";
    AudioManager manager;
    SinkRecording recording(recordingPath());
    manager.play(longMp3);
    ASSERT_TRUE(waitUntil([&] { return manager.isPlaying(); }));
    ASSERT_TRUE(recording.waitForSound(0.8));
    manager.play(shortMp3);
    EXPECT_TRUE(waitUntil([&] { return manager.isPlaying(); }));
    EXPECT_TRUE(waitUntil([&] { return !manager.isPlaying(); }, 15s));
    // The first, had it gone on, would sound to its end.
    const double heard = heardUpTo(recording, longLength);
    // isPlaying cannot tell which answer is playing, but the length can: 0.8 s of the first plus
    // the whole short one passes this floor, while a first answer left running would reach
    // longLength.
    EXPECT_GT(heard, shortLength + 0.5);
    EXPECT_LT(heard, longLength);
}

namespace {
// Adds a local HTTP server and a settings store holding a key, so a provider can run its whole
// path from request to speaker. Both are members, so they outlive the providers a test keeps in
// local variables, and each test starts with its own server.
class ElevenLabsPlaybackTest : public AudioPlaybackTest {
protected:
    void SetUp() override { store.storeKey(); }
    // Shared ownership matters: tests below watch the use count or a weak pointer to learn when a
    // running speak has let go of the provider.
    std::shared_ptr<ElevenLabsProvider> make() {
        return std::make_shared<ElevenLabsProvider>(store.settings, server.url("/v1"));
    }
    CannedReply streamedAudio(const QByteArray& mp3) {
        CannedReply reply{200, {}, "audio/mpeg"};
        const std::string bytes = mp3.toStdString();
        // Splits the audio into pieces of at most 5000 bytes, sent with 20 ms pauses so that it
        // arrives as a stream. An MP3 of 12000 bytes gives pieces of 5000, 5000 and 2000, as
        // substr stops at the end.
        for (size_t at = 0; at < bytes.size(); at += 5000)
            reply.pieces.push_back(bytes.substr(at, 5000));
        reply.piecePause = 20ms;
        return reply;
    }

    testsupport::LoopbackServer server;
    SettingsStore store;
};
} // namespace

TEST_F(ElevenLabsPlaybackTest, AnAnswerPlaysForTheDurationOfItsAudio) {
    const QByteArray mp3 = fixtures->mp3("short", kShort);
    server.enqueue(streamedAudio(mp3));
    auto provider = make();
    SinkRecording recording(recordingPath());
    provider->speak(kShort);
    ASSERT_TRUE(waitUntil([&] { return provider->audioManager().isPlaying(); }));
    EXPECT_TRUE(waitUntil([&] { return !provider->audioManager().isPlaying(); }, 15s));
    EXPECT_NEAR(recording.finish(), lengthOf("short", kShort), 0.25);
    // A stream that succeeds must not be followed by the plain request used as a fallback.
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(ElevenLabsPlaybackTest, StopEndsTheAnswer) {
    server.enqueue(streamedAudio(fixtures->mp3("long", kLong)));
    const double longLength = lengthOf("long", kLong);
    auto provider = make();
    SinkRecording recording(recordingPath());
    provider->speak(kLong);
    ASSERT_TRUE(waitUntil([&] { return provider->audioManager().isPlaying(); }));
    ASSERT_TRUE(recording.waitForSound(0.8));
    provider->stop();
    // As with the system voice, playback must have ended by the time stop returns.
    EXPECT_FALSE(provider->audioManager().isPlaying());
    const double heard = heardUpTo(recording, longLength / 2);
    EXPECT_GT(heard, 0.5);
    EXPECT_LT(heard, longLength / 2) << "it sounds for " << longLength << " s uncut";
}

TEST_F(ElevenLabsPlaybackTest, AReplyHeldBackUntilAfterStopNeverSounds) {
    CannedReply late = streamedAudio(fixtures->mp3("short", kShort));
    // The delay keeps the reply back while the test sees the request arrive and calls stop, so the
    // stop falls between request and audio.
    late.delay = 1000ms;
    server.enqueue(late);
    auto provider = make();
    SinkRecording recording(recordingPath());
    provider->speak(kShort);
    ASSERT_TRUE(waitUntil([&] { return server.requestCount() == 1; }));
    provider->stop();
    // A speak under way holds the provider until its audio has played: once the test's is the
    // only hold left, whatever it was going to play has sounded.
    EXPECT_TRUE(waitUntil([&] { return provider.use_count() == 1; }, 15s));
    // Exactly zero, with no tolerance: even a short burst would mean that the late reply was
    // played.
    EXPECT_EQ(recording.finish(), 0.0);
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_FALSE(provider->audioManager().isPlaying());
}

TEST_F(ElevenLabsPlaybackTest, EveryStreamFailureIsFollowedByOnePlainRequestWhoseAudioPlays) {
    const QByteArray mp3 = fixtures->mp3("short", kShort);
    const std::string rejected = R"({"detail":{"status":"invalid_api_key","message":"Invalid API key"}})";
    CannedReply cut = streamedAudio(mp3);
    // Keeps only the first 5000 bytes and then drops the connection, so the stream fails after it
    // has already delivered some audio.
    cut.pieces.resize(1);
    cut.cutAfterPieces = true;
    // An empty optional stands for a refused connection: that stream request never reaches the
    // local server, so there is no reply to queue for it.
    const std::vector<std::pair<const char*, std::optional<CannedReply>>> failures = {
        {"401", CannedReply{401, rejected}},
        {"422", CannedReply{422, R"({"detail":[{"msg":"field required"}]})"}},
        {"429", CannedReply{429, R"({"detail":{"status":"too_many_concurrent_requests","message":"Too many"}})"}},
        {"500", CannedReply{500, "Internal Server Error", "text/plain"}},
        {"cut mid-stream", cut},
        {"refused", std::nullopt},
    };
    for (const auto& [label, failure] : failures) {
        testsupport::LoopbackServer local;
        RedirectingStreamClient redirecting(refusedAddress());
        QtHttpClient direct;
        // The two clients are different types, so the conditional needs one side cast to the base
        // before it can yield a common reference.
        HttpClient& http = failure ? static_cast<HttpClient&>(direct) : redirecting;
        if (failure)
            local.enqueue(*failure);
        // Queued after the failure, so the stream request takes the failing reply and the plain
        // request takes this one. In the refused case it is the only reply.
        local.enqueue(CannedReply{200, mp3.toStdString(), "audio/mpeg"});
        auto provider = std::make_shared<ElevenLabsProvider>(store.settings, local.url("/v1"), http);
        provider->speak(kShort);
        // The cut stream's first piece may already play before the cut is seen: wait for the plain
        // request too, then for audio. A loaded machine gets the same limit as the plain reply.
        const std::size_t expected = failure ? 2u : 1u;
        EXPECT_TRUE(
            waitUntil([&] { return local.requestCount() >= expected && provider->audioManager().isPlaying(); }, 15s))
            << label;
        const auto requests = local.requests();
        ASSERT_EQ(requests.size(), expected) << label;
        // The last target has no /stream at its end, so it is the plain request.
        EXPECT_EQ(requests.back().target, "/v1/text-to-speech/pNInz6obpgDQGcFmaJgB") << label;
        provider->stop();
    }
}

// The stream cut after half the answer, its last data and the close in one segment: every time
// the one plain request follows, and its audio is what plays, whole.
TEST_F(ElevenLabsPlaybackTest, AStreamCutWithItsCloseInOneSegmentFallsBackEveryTime) {
    using testsupport::SegmentServer;
    const std::string mp3 = fixtures->mp3("short", kShort).toStdString();
    // Only this half is streamed, in two parts. For an MP3 of 8000 bytes, 2000 go with the headers
    // and 2000 in the last segment.
    const std::string half = mp3.substr(0, mp3.size() / 2);
    SegmentServer local([&](const std::string& head, const std::string&) -> std::vector<SegmentServer::Segment> {
        // Matches the start of the request head. The plain request lacks /stream and falls through
        // to the complete reply below.
        if (head.rfind("POST /v1/text-to-speech/pNInz6obpgDQGcFmaJgB/stream ", 0) == 0)
            return {{"HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nTransfer-Encoding: chunked\r\n\r\n" +
                     SegmentServer::chunked({half.substr(0, half.size() / 2)}, false)},
                    {SegmentServer::chunked({half.substr(half.size() / 2)}, false), true}};
        return {{"HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: " + std::to_string(mp3.size()) +
                     "\r\n\r\n" + mp3,
                 true}};
    });
    // Decoded once as the reference. Durations are compared because a player holding only the
    // streamed half would report a shorter one.
    const auto whole = decodeMpegAudio(QByteArray::fromStdString(mp3));
    ASSERT_TRUE(whole && whole->duration() > 1s);
    QtHttpClient http;
    constexpr int kRuns = 50;
    // Stops at the first failure, so a broken fallback does not cost up to 15 s in each of the
    // remaining runs.
    for (int run = 0; run < kRuns && !HasFailure(); ++run) {
        auto provider = std::make_shared<ElevenLabsProvider>(store.settings, local.url(QStringLiteral("/v1")), http);
        provider->speak(kShort);
        EXPECT_TRUE(waitUntil(
            [&] { return local.requests().size() >= 2u * (run + 1) && provider->audioManager().isPlaying(); }, 15s))
            << "run " << run;
        // What plays is the plain reply's whole answer, not the streamed half.
        const PcmPlayer* player = provider->audioManager().player();
        EXPECT_TRUE(player && player->duration() == whole->duration()) << "run " << run;
        provider->stop();
    }
    const auto requests = local.requests();
    ASSERT_EQ(requests.size(), 2u * kRuns);
    // Even entries are stream requests and odd ones plain. Strict alternation rules out retries
    // and skipped fallbacks in all 50 runs.
    for (std::size_t i = 0; i < requests.size(); ++i)
        EXPECT_EQ(requests[i], i % 2 ? "POST /v1/text-to-speech/pNInz6obpgDQGcFmaJgB HTTP/1.1"
                                     : "POST /v1/text-to-speech/pNInz6obpgDQGcFmaJgB/stream HTTP/1.1")
            << i;
    // And what is heard is the whole answer, not the streamed half.
    auto provider = std::make_shared<ElevenLabsProvider>(store.settings, local.url(QStringLiteral("/v1")), http);
    SinkRecording recording(recordingPath());
    provider->speak(kShort);
    ASSERT_TRUE(waitUntil([&] { return provider->audioManager().isPlaying(); }, 15s));
    EXPECT_TRUE(waitUntil([&] { return !provider->audioManager().isPlaying(); }, 15s));
    EXPECT_NEAR(recording.finish(), lengthOf("short", kShort), 0.25);
}

TEST_F(ElevenLabsPlaybackTest, ADroppedProviderIsStillHeardToTheEnd) {
    server.enqueue(streamedAudio(fixtures->mp3("short", kShort)));
    auto provider = make();
    std::weak_ptr<ElevenLabsProvider> watch = provider;
    SinkRecording recording(recordingPath());
    provider->speak(kShort);
    // The test gives up its only hold while the answer is still under way, so from here the
    // provider lives on only through what speak itself keeps.
    provider.reset();
    // Expiry marks the end of that hold. If it came before the audio had finished, the recording
    // would fall short of the sentence's length.
    EXPECT_TRUE(waitUntil([&] { return watch.expired(); }, 15s));
    EXPECT_NEAR(recording.finish(), lengthOf("short", kShort), 0.3);
}
