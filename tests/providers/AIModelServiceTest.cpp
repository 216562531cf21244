#include "ConsoleCapture.h"
#include "ProviderTestSupport.h"

#include "providers/AIModelService.h"
#include "providers/AIModels.h"

using namespace providertest;
using testsupport::CannedReply;
using testsupport::ConsoleCapture;
using testsupport::LoopbackServer;
using testsupport::runTask;

namespace {

QStringList ids(const QList<AIModel>& models) {
    QStringList out;
    for (const AIModel& m : models)
        out << m.id;
    return out;
}

void resetCatalogue() {
    for (const char* p : {"openai", "anthropic", "gemini"})
        *AIModels::storedModels(p) = AIModels::builtInModels(p);
}

std::string openAIEntry(const char* id, const char* owner = "openai", const char* object = "model") {
    return std::string(R"({"id":")") + id + R"(","object":")" + object + R"(","created":1715367049,"owned_by":")" +
           owner + R"("})";
}

std::string openAIList(std::initializer_list<std::string> entries) {
    std::string body = R"({"object":"list","data":[)";
    bool first = true;
    for (const std::string& e : entries) {
        body += (first ? "" : ",") + e;
        first = false;
    }
    return body + "]}";
}

struct ServiceFixture : ::testing::Test {
    LoopbackServer server;
    ObservingClient client;
    AIModelService::Hosts hosts{server.baseUrl(), server.baseUrl(), server.baseUrl()};
    AIModelService service{hosts, client};
    QStringList updates;
    ConsoleCapture console;

    void SetUp() override {
        resetCatalogue();
        service.onModelsUpdated = [this](const QString& p) { updates << p; };
    }
    void TearDown() override { resetCatalogue(); }
};

} // namespace

TEST(AIModels, BuiltInRowsAndDefaults) {
    resetCatalogue();
    EXPECT_EQ(ids(AIModels::models("openai")),
              QStringList({"gpt-5", "gpt-5-mini", "gpt-4.1", "gpt-4.1-mini", "gpt-4o"}));
    EXPECT_EQ(ids(AIModels::models("anthropic")),
              QStringList({"claude-sonnet-4-20250514", "claude-3-7-sonnet-20250219", "claude-3-5-haiku-20241022"}));
    EXPECT_EQ(ids(AIModels::models("gemini")),
              QStringList({"gemini-2.5-pro", "gemini-2.5-flash-lite", "gemini-2.5-flash", "gemini-2.0-flash"}));
    EXPECT_EQ(AIModels::defaultModel("openai"), "gpt-5");
    EXPECT_EQ(AIModels::defaultModel("anthropic"), "claude-3-5-haiku-20241022");
    EXPECT_EQ(AIModels::defaultModel("gemini"), "gemini-2.5-flash-lite");
    for (const char* other : {"google", "", "OpenAI"}) {
        EXPECT_TRUE(AIModels::models(other).isEmpty());
        EXPECT_TRUE(AIModels::builtInModels(other).isEmpty());
        EXPECT_EQ(AIModels::defaultModel(other), "");
    }
}

TEST(AIModels, NewerModelsFollowTheSeparatorInTheirOrder) {
    resetCatalogue();
    AIModels::openAIModels() = {
        {"o9-2025-small", "o9-2025-small", true, false, true},
        {"o9-2025-large", "o9-2025-large", false, false, true},
        {"o9-2026-think", "o9-2026-think", false, true, true},
        {"gpt-4o-2025-01-01", "gpt-4o-2025-01-01", false, false, true}, // holds a built-in name
        {"o8-2025", "o8-2025", false, false, false},                    // no completion
        {"o7-2024", "o7-2024", false, false, true},                     // no recent date
        {"gpt-5", "gpt-5", false, false, true},                         // built in
    };
    const QList<AIModel> rows = AIModels::models("openai");
    EXPECT_EQ(ids(rows), QStringList({"gpt-5", "gpt-5-mini", "gpt-4.1", "gpt-4.1-mini", "gpt-4o", AIModels::separatorId,
                                      "o9-2025-large", "o9-2026-think", "o9-2025-small"}));
    EXPECT_EQ(rows.at(5).displayName, QString(16, QChar(0x2500)));
    EXPECT_EQ(AIModels::defaultModel("openai"), "gpt-5");
    resetCatalogue();
}

TEST_F(ServiceFixture, OpenAIListIsAdmittedAndRanked) {
    server.enqueue({200, openAIList({openAIEntry("gpt-4.1"), openAIEntry("gpt-4o"), openAIEntry("gpt-4.1-mini"),
                                     openAIEntry("gpt-5-mini"), openAIEntry("gpt-5"), openAIEntry("whisper-1"),
                                     openAIEntry("gpt-4o-mini")})});
    runTask(service.loadModels("openai", " sk-key with blank"));
    const auto request = server.lastRequest();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/v1/models");
    EXPECT_EQ(request.header("Authorization"), "Bearer  sk-key with blank");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(client.requestedTimeout, std::chrono::seconds(60));
    EXPECT_EQ(ids(AIModels::openAIModels()), QStringList({"gpt-5", "gpt-5-mini", "gpt-4o", "gpt-4.1", "gpt-4.1-mini"}));
    EXPECT_TRUE(AIModels::openAIModels().at(1).isSmall);
    EXPECT_EQ(updates, QStringList({"openai"}));
    EXPECT_FALSE(service.errorMessage());
    EXPECT_FALSE(service.isLoading());
    EXPECT_FALSE(console.text().contains("sk-key"));
}

TEST_F(ServiceFixture, OpenAIAdmissionRules) {
    server.enqueue({200, openAIList({openAIEntry("gpt-4o", "openai", "other"), openAIEntry("gpt-4.1", "system"),
                                     openAIEntry("gpt-5", "someone")})});
    runTask(service.loadModels("openai", "k"));
    EXPECT_EQ(ids(AIModels::openAIModels()), QStringList({"gpt-4.1"}));
}

TEST_F(ServiceFixture, AnthropicListDropsDatesFromNames) {
    server.enqueue({200, R"({"data":[
        {"type":"model","id":"claude-3-7-sonnet-20250219","display_name":"Claude Sonnet 3.7","created_at":"2025-02-24T00:00:00Z"},
        {"type":"model","id":"claude-3-5-haiku-20241022"},
        {"type":"model","id":"claude-sonnet-4-20250514","display_name":"Claude Sonnet 4"},
        {"type":"model","id":"claude-opus-4-20250514","display_name":"Claude Opus 4"}],
        "has_more":false,"first_id":"a","last_id":"b"})"});
    runTask(service.loadModels("anthropic", "sk-ant-x"));
    const auto request = server.lastRequest();
    EXPECT_EQ(request.target, "/v1/models");
    EXPECT_EQ(request.header("x-api-key"), "sk-ant-x");
    EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
    const QList<AIModel> stored = AIModels::anthropicModels();
    EXPECT_EQ(ids(stored),
              QStringList({"claude-sonnet-4-20250514", "claude-3-5-haiku-20241022", "claude-3-7-sonnet-20250219"}));
    EXPECT_EQ(stored.at(0).displayName, "claude-sonnet-4");
    EXPECT_EQ(stored.at(1).displayName, "claude-3-5-haiku");
    EXPECT_TRUE(stored.at(1).isSmall);
}

TEST_F(ServiceFixture, GeminiKeyTravelsInAHeaderNeverInTheAddress) {
    server.enqueue({200, R"({"models":[
        {"name":"models/gemini-2.5-pro","displayName":"Gemini 2.5 Pro","supportedGenerationMethods":["generateContent","countTokens"]},
        {"name":"models/gemini-2.5-flash-lite","displayName":"Lite","supportedGenerationMethods":["generateContent"]},
        {"name":"models/gemini-2.5-flash","displayName":"Flash","supportedGenerationMethods":["countTokens"]},
        {"name":"gemini-2.5-flash","displayName":"Flash","supportedGenerationMethods":["generateContent"]},
        {"name":"models/gemini-2.0-flash","displayName":"2.0","description":"d","supportedGenerationMethods":["generateContent"]}],
        "nextPageToken":"x"})"});
    runTask(service.loadModels("gemini", "AIza&key=1 x"));
    const auto request = server.lastRequest();
    EXPECT_EQ(request.target, "/v1beta/models");
    EXPECT_EQ(request.header("x-goog-api-key"), "AIza&key=1 x");
    EXPECT_EQ(ids(AIModels::geminiModels()),
              QStringList({"gemini-2.0-flash", "gemini-2.5-pro", "gemini-2.5-flash", "gemini-2.5-flash-lite"}));
    EXPECT_TRUE(AIModels::geminiModels().at(0).isThinking);
    EXPECT_EQ(console.text(), "");
}

TEST_F(ServiceFixture, EveryFailureFallsBackWithTheFixedText) {
    const struct {
        const char* provider;
        CannedReply reply;
        const char* fallbackLine;
    } cases[] = {
        {"openai", {401, R"({"error":{"message":"Incorrect API key"}})"}, "📋 Using fallback OpenAI models list"},
        {"openai",
         {200, R"({"object":"list","data":[{"id":"gpt-5","object":"model","created":1}]})"},
         "📋 Using fallback OpenAI models list"},
        {"anthropic", {429, "{}"}, "📋 Using fallback Anthropic models list"},
        {"gemini", {200, "not json"}, "📋 Using fallback Gemini models list"},
        {"gemini", {500, "{}"}, "📋 Using fallback Gemini models list"},
    };
    for (const auto& c : cases) {
        AIModels::storedModels(c.provider)->clear();
        console.clear();
        updates.clear();
        server.enqueue(c.reply);
        runTask(service.loadModels(c.provider, "secret-key-123"));
        EXPECT_EQ(ids(*AIModels::storedModels(c.provider)), ids(AIModels::builtInModels(c.provider))) << c.provider;
        EXPECT_EQ(service.errorMessage(), AIModelService::failureMessage);
        EXPECT_FALSE(service.isLoading());
        EXPECT_EQ(updates, QStringList({c.provider}));
        ASSERT_EQ(console.lines().size(), 2);
        EXPECT_TRUE(
            console.lines().at(0).startsWith(QStringLiteral("⚠️ Failed to fetch models for ") + c.provider + ": "));
        EXPECT_EQ(console.lines().at(1), QString::fromUtf8(c.fallbackLine));
        EXPECT_FALSE(console.text().contains("secret-key"));
    }
}

TEST_F(ServiceFixture, UnknownProviderAndEmptyKey) {
    runTask(service.loadModels("openai", ""));
    EXPECT_EQ(updates, QStringList());
    EXPECT_FALSE(service.errorMessage());

    runTask(service.loadModels("OpenAI", "k"));
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(console.lines(), QStringList({"⚠️ Failed to fetch models for OpenAI: unsupported URL"}));
    EXPECT_EQ(updates, QStringList({"OpenAI"}));
    EXPECT_EQ(service.errorMessage(), AIModelService::failureMessage);
}

TEST_F(ServiceFixture, KeysWithLineBreaksNeverReachTheServer) {
    for (const char* provider : {"openai", "anthropic", "gemini"}) {
        runTask(service.loadModels(provider, "sk-abc\r\nX-Injected: 1"));
        EXPECT_EQ(service.errorMessage(), AIModelService::failureMessage);
    }
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(ServiceFixture, SuccessWithNoKnownModelsEmptiesTheList) {
    server.enqueue({200, openAIList({openAIEntry("gpt-3.5-turbo")})});
    runTask(service.loadModels("openai", "k"));
    EXPECT_TRUE(AIModels::openAIModels().isEmpty());
    EXPECT_FALSE(service.errorMessage());
    EXPECT_EQ(updates, QStringList({"openai"}));
    // The picker still offers the built-in rows.
    EXPECT_EQ(AIModels::models("openai").size(), 5);
}

TEST(AIModelServiceRank, ScoresPerProvider) {
    const struct {
        int (*score)(const QString&);
        const char* id;
        int expected;
    } cases[] = {
        {&AIModelService::openAIScore, "gpt-5", 110},
        {&AIModelService::openAIScore, "gpt-5-mini", 105},
        {&AIModelService::openAIScore, "chatgpt-4o-latest", 100},
        {&AIModelService::openAIScore, "gpt-4o", 90},
        {&AIModelService::openAIScore, "gpt-4-turbo", 85},
        {&AIModelService::openAIScore, "gpt-4o-mini", 80},
        {&AIModelService::openAIScore, "gpt-4.1", 75},
        {&AIModelService::openAIScore, "o1-preview", 40},
        {&AIModelService::openAIScore, "o1-mini", 35},
        {&AIModelService::openAIScore, "gpt-4.1-nano", 10},
        {&AIModelService::openAIScore, "o1", 30},
        {&AIModelService::openAIScore, "gpt-3.5-turbo", 45},
        {&AIModelService::openAIScore, "o3", 25},
        {&AIModelService::anthropicScore, "claude-opus-4-1", 0},
        {&AIModelService::anthropicScore, "claude-sonnet-4-20250514", 100},
        {&AIModelService::anthropicScore, "claude-3.7-sonnet", 95},
        {&AIModelService::anthropicScore, "claude-3-5-sonnet-20241022", 90},
        {&AIModelService::anthropicScore, "claude-3-5-haiku-20241022", 85},
        {&AIModelService::anthropicScore, "claude-3-sonnet", 70},
        {&AIModelService::anthropicScore, "claude-3-haiku", 65},
        {&AIModelService::anthropicScore, "claude-3-7-sonnet-20250219", 40},
        {&AIModelService::geminiScore, "gemini-2.5-flash-lite", 0},
        {&AIModelService::geminiScore, "gemini-2.0-flash", 100},
        {&AIModelService::geminiScore, "gemini-2.0-pro", 95},
        {&AIModelService::geminiScore, "gemini-1.5-pro", 90},
        {&AIModelService::geminiScore, "gemini-1.5-flash", 85},
        {&AIModelService::geminiScore, "gemini-2.5-pro", 80},
        {&AIModelService::geminiScore, "gemini-exp-1206", 75},
        {&AIModelService::geminiScore, "gemini-1.5-x", 70},
        {&AIModelService::geminiScore, "gemini-pro", 50},
        {&AIModelService::geminiScore, "gemini-2.0-flash-mini", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.score(c.id), c.expected) << c.id;
}
