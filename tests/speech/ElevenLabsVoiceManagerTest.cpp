#include "SpeechTestSupport.h"

#include "speech/ElevenLabsVoiceManager.h"

using namespace speechtest;
using testsupport::CannedReply;
using testsupport::runTask;
using Error = ElevenLabsVoiceManager::VoiceManagerError;

namespace {
// A reply as the service writes it: members the records do not name, and nulls.
const char* kVoices = R"({"voices":[
  {"voice_id":"v-custom","name":"Zed","samples":null,"category":"cloned","fine_tuning":{"is_allowed_to_fine_tune":false,
   "state":{}},"labels":{"accent":"british","age":null,"descriptive":"calm"},"description":null,"preview_url":null,
   "available_for_tiers":[],"settings":null,"sharing":null,"high_quality_base_model_ids":["eleven_turbo_v2"]},
  {"voice_id":"v-rachel","name":"Rachel","category":"premade","labels":{"accent":"american","description":"calm",
   "age":"young","gender":"female","use_case":"narration"},"preview_url":"https://example.test/rachel.mp3",
   "samples":null,"settings":{"stability":0.5}},
  {"voice_id":"v-adam","name":"Adam"}
]})";

QStringList ids(const QList<ElevenLabsVoice>& voices) {
    QStringList out;
    for (const auto& v : voices)
        out.append(v.voiceId);
    return out;
}

ElevenLabsVoice voice(const char* id, const QString& name, std::optional<QString> category) {
    return ElevenLabsVoice{id, name, std::nullopt, std::move(category), std::nullopt};
}
} // namespace

TEST(ElevenLabsVoiceManager, FetchesTheVoiceListWithTheKey) {
    testsupport::LoopbackServer server;
    server.enqueue(CannedReply{200, kVoices});
    ElevenLabsVoiceManager manager("sk-list", server.url("/v1"));
    const QList<ElevenLabsVoice> voices = runTask(manager.fetchVoices());

    const auto request = server.lastRequest();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/v1/voices");
    EXPECT_EQ(request.header("xi-api-key"), "sk-list");
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.header("Connection"), "keep-alive");
    EXPECT_TRUE(request.body.empty());

    ASSERT_EQ(ids(voices), (QStringList{"v-adam", "v-rachel", "v-custom"}));
    const ElevenLabsVoice& rachel = voices[1];
    EXPECT_EQ(rachel.id(), "v-rachel");
    EXPECT_EQ(rachel.previewUrl, "https://example.test/rachel.mp3");
    ASSERT_TRUE(rachel.labels);
    EXPECT_EQ(*rachel.labels, (VoiceLabels{"american", "female", "young", "calm", "narration"}));
    const ElevenLabsVoice& zed = voices[2];
    EXPECT_EQ(zed.previewUrl, std::nullopt);
    EXPECT_EQ(zed.category, "cloned");
    EXPECT_EQ(*zed.labels, (VoiceLabels{"british", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(voices[0].labels, std::nullopt);
    EXPECT_EQ(voices[0].category, std::nullopt);
}

TEST(ElevenLabsVoiceManager, UsesAFifteenSecondIdleTimeOut) {
    struct Observing final : HttpClient {
        QCoro::Task<HttpResponse> send(HttpRequest request) override {
            idle = request.idleTimeout;
            co_return HttpResponse{200, {}, R"({"voices":[]})"};
        }
        std::optional<std::chrono::milliseconds> idle;
    } http;
    ElevenLabsVoiceManager manager("k", "https://api.example.test/v1", http);
    EXPECT_TRUE(runTask(manager.fetchVoices()).isEmpty());
    EXPECT_EQ(http.idle, std::chrono::milliseconds(15s));
}

TEST(ElevenLabsVoiceManager, StatusesBecomeErrorsWithTheirTexts) {
    testsupport::LoopbackServer server;
    const std::vector<std::tuple<int, Error::Case, QString>> cases = {
        {401, Error::Case::invalidAPIKey, "Invalid API key. Please check your ElevenLabs API key configuration."},
        {429, Error::Case::rateLimitExceeded, "Rate limit exceeded. Please try again later or upgrade your plan."},
        {500, Error::Case::serverError, "ElevenLabs server error (500). Please try again later."},
        {599, Error::Case::serverError, "ElevenLabs server error (599). Please try again later."},
        {404, Error::Case::httpError, "HTTP error: 404"},
        {499, Error::Case::httpError, "HTTP error: 499"},
        {600, Error::Case::httpError, "HTTP error: 600"},
        {201, Error::Case::httpError, "HTTP error: 201"},
    };
    ElevenLabsVoiceManager manager("sk-list", server.url("/v1"));
    for (const auto& [status, kind, text] : cases) {
        server.enqueue(CannedReply{status, kVoices});
        try {
            runTask(manager.fetchVoices());
            ADD_FAILURE() << status << " did not throw";
        } catch (const Error& error) {
            EXPECT_EQ(error.kind(), kind) << status;
            EXPECT_EQ(error.statusCode(),
                      kind == Error::Case::invalidAPIKey || kind == Error::Case::rateLimitExceeded ? 0 : status);
            EXPECT_EQ(error.message(), text);
        }
    }
    EXPECT_EQ(Error::invalidResponse().message(), "Invalid response from ElevenLabs server");
}

TEST(ElevenLabsVoiceManager, MalformedRepliesFailTheFetch) {
    testsupport::LoopbackServer server;
    ElevenLabsVoiceManager manager("sk-list", server.url("/v1"));
    const std::vector<std::pair<std::string, providers::DecodingError::Kind>> decoding = {
        {R"({"voices":[{"voice_id":"a","name":"A"},{"name":"No id"}]})", providers::DecodingError::Kind::keyNotFound},
        {R"({"voices":[{"voice_id":"a"}]})", providers::DecodingError::Kind::keyNotFound},
        {R"({"voices":[{"voice_id":null,"name":"A"}]})", providers::DecodingError::Kind::valueNotFound},
        {R"({"items":[]})", providers::DecodingError::Kind::keyNotFound},
        {R"({"voices":{}})", providers::DecodingError::Kind::typeMismatch},
        {R"({"voices":[{"voice_id":"a","name":"A","labels":{"gender":3}}]})",
         providers::DecodingError::Kind::typeMismatch},
    };
    for (const auto& [body, kind] : decoding) {
        server.enqueue(CannedReply{200, body});
        try {
            runTask(manager.fetchVoices());
            ADD_FAILURE() << body;
        } catch (const providers::DecodingError& error) {
            EXPECT_EQ(error.kind(), kind) << body;
        }
    }
    server.enqueue(CannedReply{200, "<html>gateway</html>", "text/html"});
    EXPECT_THROW(runTask(manager.fetchVoices()), JSONError);
}

TEST(ElevenLabsVoiceManager, ATransportFailurePassesThrough) {
    ElevenLabsVoiceManager manager("sk-list", refusedAddress() + "/v1");
    try {
        runTask(manager.fetchVoices());
        ADD_FAILURE() << "no error";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), HttpError::Kind::cannotConnect);
    }
}

TEST(ElevenLabsVoiceManager, SortsPremadeFirstThenByScalarValuesStably) {
    const QString beyondBmp = QString::fromUcs4(U"\U0001F600 Smile");
    const QString privateUse = QString::fromUcs4(U"\uFB01 Ligature");
    const QString decomposed = QStringLiteral("E\u0301mile"); // "Émile" once composed
    const QList<ElevenLabsVoice> input = {
        voice("cloned-b", "Bella", "cloned"),
        voice("premade-lower", "adam", "premade"),
        voice("caps", "Zoe", "PreMade"),
        voice("none", "Brian", std::nullopt),
        voice("same-1", "Same", std::nullopt),
        voice("generated", "Aria", "generated"),
        voice("same-2", "Same", "premade"),
        voice("emoji", beyondBmp, std::nullopt),
        voice("fb01", privateUse, std::nullopt),
        voice("accent", decomposed, std::nullopt),
        voice("precomposed", "\u00C9mile", std::nullopt),
    };
    EXPECT_EQ(ids(ElevenLabsVoiceManager::sorted(input)),
              (QStringList{"none", "same-1", "same-2", "caps", "premade-lower", "accent", "precomposed", "fb01",
                           "emoji", "generated", "cloned-b"}));
}

TEST(ElevenLabsVoice, WritesOnlyTheMembersThatHoldAValue) {
    VoicesResponse response;
    response.voices = {ElevenLabsVoice{"v1", "One", std::nullopt, "premade", VoiceLabels{"irish", {}, {}, {}, "news"}},
                       voice("v2", "Two", std::nullopt)};
    EXPECT_EQ(response.encode().toStdString(),
              R"({"voices":[{"voice_id":"v1","name":"One","category":"premade","labels":{"accent":"irish",)"
              R"("use_case":"news"}},{"voice_id":"v2","name":"Two"}]})");
    EXPECT_EQ(VoicesResponse::decode(response.encode()).voices, response.voices);
}
