#include "SpeechTestSupport.h"

#include "ConsoleCapture.h"
#include "speech/AudioManager.h"
#include "speech/ElevenLabsProvider.h"

#include <QSignalSpy>

#include <algorithm>

#include <nlohmann/json.hpp>

using namespace speechtest;
using testsupport::CannedReply;
using testsupport::runTask;
using testsupport::waitUntil;

namespace {
// What the service answers to a rejected key, in its own words.
const std::string kRejected = R"({"detail":{"status":"invalid_api_key","message":"Invalid API key"}})";

class ElevenLabsProviderTest : public ::testing::Test {
protected:
    std::shared_ptr<ElevenLabsProvider> make(HttpClient& http) {
        return std::make_shared<ElevenLabsProvider>(store.settings, server.url("/v1"), http);
    }
    std::shared_ptr<ElevenLabsProvider> make() {
        return std::make_shared<ElevenLabsProvider>(store.settings, server.url("/v1"));
    }
    // A speak under way holds its provider until its last request and its audio are done: once
    // the test's is the only hold left, the speak sends nothing more.
    static bool speakIsOver(const std::shared_ptr<ElevenLabsProvider>& provider) {
        return waitUntil([&] { return provider.use_count() == 1; }, 15s);
    }
    // Waits until `count` requests arrived and the speak is over, then counts them.
    void expectRequests(const std::shared_ptr<ElevenLabsProvider>& provider, size_t count) {
        EXPECT_TRUE(waitUntil([&] { return server.requestCount() >= count; }));
        EXPECT_TRUE(speakIsOver(provider));
        EXPECT_EQ(server.requestCount(), count);
    }

    testsupport::LoopbackServer server;
    SettingsStore store;
};
} // namespace

TEST_F(ElevenLabsProviderTest, StreamedRequestWithTheDefaultVoiceAndDefaultSettings) {
    store.storeKey();
    server.enqueue(CannedReply{200, "not audio", "audio/mpeg"});
    auto provider = make();
    provider->speak("  Hello\n\n   world  ");
    expectRequests(provider, 1);

    const auto request = server.lastRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1/text-to-speech/pNInz6obpgDQGcFmaJgB/stream");
    EXPECT_EQ(request.header("Accept"), "audio/mpeg");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("xi-api-key"), kKey.toStdString());
    EXPECT_EQ(request.header("Connection"), "keep-alive");
    const auto body = nlohmann::json::parse(request.body);
    EXPECT_EQ(body, nlohmann::json::parse(R"({"text":"Hello world","model_id":"eleven_flash_v2_5",
        "voice_settings":{"stability":0.5,"similarity_boost":0.75,"style":0.0,"use_speaker_boost":false}})"));
    EXPECT_EQ(request.body, nlohmann::ordered_json::parse(request.body).dump()) << "the body is compact";
}

TEST_F(ElevenLabsProviderTest, StoredVoiceAndSettingsAreReadForEachRequest) {
    store.storeKey();
    store.settings.setElevenLabsVoiceId("21m00Tcm4TlvDq8ikWAM");
    store.settings.setElevenLabsVoiceStability(0.25);
    store.settings.setElevenLabsVoiceClarity(0.5);
    store.settings.setElevenLabsVoiceStyle(0.125);
    auto provider = make();
    server.enqueue(CannedReply{200, "not audio", "audio/mpeg"});
    provider->speak("One");
    expectRequests(provider, 1);
    store.settings.setElevenLabsVoiceStyle(1.0);
    server.enqueue(CannedReply{200, "not audio", "audio/mpeg"});
    provider->speak("Two");
    expectRequests(provider, 2);

    const auto requests = server.requests();
    EXPECT_EQ(requests[0].target, "/v1/text-to-speech/21m00Tcm4TlvDq8ikWAM/stream");
    const auto first = nlohmann::json::parse(requests[0].body);
    EXPECT_EQ(
        first["voice_settings"],
        nlohmann::json::parse(R"({"stability":0.25,"similarity_boost":0.5,"style":0.125,"use_speaker_boost":false})"));
    EXPECT_EQ(nlohmann::json::parse(requests[1].body)["voice_settings"]["style"], 1.0);
}

// Each of the provider's headers goes out once; their order has no meaning (Qt 6.8 puts its own
// before the ones the request sets).
TEST_F(ElevenLabsProviderTest, HeadersGoOutOnceEach) {
    store.storeKey();
    for (const bool streaming : {true, false}) {
        RawRequestCapture capture("not audio");
        auto provider = std::make_shared<ElevenLabsProvider>(store.settings, capture.baseUrl() + "/v1");
        if (streaming)
            runTask(provider->streamSpeech("Hi", std::nullopt, [](const QByteArray&) {}));
        else
            runTask(provider->synthesizeSpeech("Hi", std::nullopt));
        // Header names are case-insensitive (Qt 6.8 writes its own in lower case), and their order
        // has no meaning.
        QList<QByteArray> ours;
        const QList<QByteArray> sent = capture.headerNames();
        for (const QByteArray& name : sent) {
            if (QList<QByteArray>{"accept", "content-type", "xi-api-key", "connection"}.contains(name.toLower()))
                ours.append(name.toLower());
        }
        std::sort(ours.begin(), ours.end());
        const std::string all = sent.join(", ").toStdString();
        if (streaming) {
            EXPECT_EQ(capture.requestLine(), "POST /v1/text-to-speech/pNInz6obpgDQGcFmaJgB/stream HTTP/1.1");
            EXPECT_EQ(ours, (QList<QByteArray>{"accept", "connection", "content-type", "xi-api-key"})) << all;
        } else {
            EXPECT_EQ(capture.requestLine(), "POST /v1/text-to-speech/pNInz6obpgDQGcFmaJgB HTTP/1.1");
            ours.removeAll("connection");
            EXPECT_EQ(ours, (QList<QByteArray>{"accept", "content-type", "xi-api-key"})) << all;
        }
    }
}

TEST_F(ElevenLabsProviderTest, StreamedBodyReachesTheCallbackIn8192ByteChunks) {
    store.storeKey();
    std::string audio(20000, '\0');
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = char(i * 7 % 251);
    CannedReply reply{200, {}, "audio/mpeg"};
    reply.pieces = {audio.substr(0, 3000), audio.substr(3000, 9000), audio.substr(12000)};
    reply.piecePause = 50ms;
    server.enqueue(reply);
    auto provider = make();
    std::vector<qsizetype> sizes;
    QByteArray joined;
    runTask(provider->streamSpeech("Hi", std::nullopt, [&](const QByteArray& chunk) {
        sizes.push_back(chunk.size());
        joined += chunk;
    }));
    EXPECT_EQ(sizes, (std::vector<qsizetype>{8192, 8192, 3616}));
    EXPECT_EQ(joined.toStdString(), audio);
}

TEST_F(ElevenLabsProviderTest, RequestsUseIdleTimeOuts) {
    struct Observing final : HttpClient {
        QCoro::Task<HttpResponse> send(HttpRequest request) override {
            plain = request.idleTimeout;
            co_return HttpResponse{200, {}, "x"};
        }
        QCoro::Task<HttpResponse> sendStreamed(HttpRequest request, HttpHeadHandler, HttpBodyHandler) override {
            streamed = request.idleTimeout;
            co_return HttpResponse{200, {}, {}};
        }
        std::optional<std::chrono::milliseconds> plain, streamed;
    } http;
    store.storeKey();
    auto provider = make(http);
    runTask(provider->streamSpeech("Hi", std::nullopt, [](const QByteArray&) {}));
    runTask(provider->synthesizeSpeech("Hi", std::nullopt));
    EXPECT_EQ(http.streamed, std::chrono::milliseconds(30s));
    EXPECT_EQ(http.plain, std::chrono::milliseconds(60s));
}

TEST_F(ElevenLabsProviderTest, StatusesBecomeTheirErrors) {
    store.storeKey();
    auto provider = make();
    const std::vector<std::pair<int, ElevenTTSError::Case>> cases = {
        {401, ElevenTTSError::Case::unauthorizedAPIKey}, {422, ElevenTTSError::Case::invalidRequest},
        {429, ElevenTTSError::Case::rateLimitExceeded},  {500, ElevenTTSError::Case::apiError},
        {404, ElevenTTSError::Case::apiError},
    };
    testsupport::ConsoleCapture console;
    for (const auto& [status, expected] : cases) {
        for (const bool streaming : {true, false}) {
            server.enqueue(CannedReply{status, kRejected});
            try {
                if (streaming)
                    runTask(provider->streamSpeech("Hi", std::nullopt, [](const QByteArray&) {}));
                else
                    runTask(provider->synthesizeSpeech("Hi", std::nullopt));
                ADD_FAILURE() << status << " did not throw";
            } catch (const ElevenTTSError& error) {
                EXPECT_EQ(error.kind(), expected) << status;
                if (expected == ElevenTTSError::Case::apiError) {
                    EXPECT_EQ(error.statusCode(), status);
                }
                EXPECT_FALSE(error.errorDescription().contains(QString::fromUtf8(kKey)));
            }
        }
    }
    EXPECT_FALSE(console.text().contains(QString::fromUtf8(kKey)));
    EXPECT_TRUE(console.lines().isEmpty()) << "failures stay silent";
}

TEST_F(ElevenLabsProviderTest, WithoutAKeyNothingIsSent) {
    auto provider = make();
    for (const QByteArray& key : {QByteArray(), QByteArray("")}) {
        if (!key.isNull())
            store.storeKey(key);
        EXPECT_THROW(runTask(provider->streamSpeech("Hi", std::nullopt, [](const QByteArray&) {})), ElevenTTSError);
        EXPECT_THROW(runTask(provider->synthesizeSpeech("Hi", std::nullopt)), ElevenTTSError);
        provider->speak("Hello");
    }
    EXPECT_TRUE(speakIsOver(provider));
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_FALSE(provider->audioManager().isPlaying());
}

TEST_F(ElevenLabsProviderTest, AnEmptyStreamPlaysNothingAndSendsNoSecondRequest) {
    store.storeKey();
    server.enqueue(CannedReply{200, "", "audio/mpeg"});
    auto provider = make();
    QSignalSpy idle(&provider->audioManager(), &AudioManager::becameIdle);
    provider->speak("Hello");
    expectRequests(provider, 1);
    EXPECT_EQ(idle.count(), 0) << "nothing was handed to the player";
}

TEST_F(ElevenLabsProviderTest, AStreamFailureGetsOnePlainRequestWhoseFailureIsSilent) {
    store.storeKey();
    server.enqueue(CannedReply{500, R"({"detail":"boom"})"});
    server.enqueue(CannedReply{429, kRejected});
    testsupport::ConsoleCapture console;
    auto provider = make();
    provider->speak("Hello  there");
    expectRequests(provider, 2);
    const auto requests = server.requests();
    EXPECT_EQ(requests[1].target, "/v1/text-to-speech/pNInz6obpgDQGcFmaJgB");
    EXPECT_EQ(requests[1].body, requests[0].body);
    EXPECT_NE(requests[1].header("Connection"), "keep-alive");
    EXPECT_TRUE(console.lines().isEmpty());
}

TEST_F(ElevenLabsProviderTest, StopAbortsARequestUnderWayWithoutAPlainRequest) {
    store.storeKey();
    server.enqueue(CannedReply{200, "not audio", "audio/mpeg", {}, 1500ms});
    auto provider = make();
    provider->speak("Held back");
    ASSERT_TRUE(waitUntil([&] { return server.requestCount() == 1; }));
    provider->stop();
    EXPECT_TRUE(speakIsOver(provider));
    EXPECT_EQ(server.requestCount(), 1u);

    // A speak after the stop goes out as usual.
    server.enqueue(CannedReply{200, "not audio", "audio/mpeg"});
    provider->speak("Again");
    expectRequests(provider, 2);
}

TEST_F(ElevenLabsProviderTest, ADroppedProviderStillFinishesItsRequest) {
    store.storeKey();
    server.enqueue(CannedReply{200, "not audio", "audio/mpeg", {}, 300ms});
    auto provider = make();
    std::weak_ptr<ElevenLabsProvider> watch = provider;
    provider->speak("Hello");
    provider.reset();
    EXPECT_FALSE(watch.expired()) << "the speak under way holds it";
    EXPECT_TRUE(waitUntil([&] { return watch.expired(); }));
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(ElevenLabsProviderTest, AKeyWithALineBreakIsNeverSent) {
    store.storeKey("sk-one\r\nX-Injected: yes");
    auto provider = make();
    EXPECT_THROW(runTask(provider->streamSpeech("Hi", std::nullopt, [](const QByteArray&) {})), HttpError);
    EXPECT_THROW(runTask(provider->synthesizeSpeech("Hi", std::nullopt)), HttpError);
    EXPECT_EQ(server.requestCount(), 0u);
}
