#include "ConsoleCapture.h"
#include "ProviderTestSupport.h"

#include "common/AIError.h"
#include "providers/GeminiProvider.h"

#include <QRegularExpression>

using namespace providertest;
using namespace testsupport;

namespace {
struct GeminiTest : ::testing::Test {
    LoopbackServer server;
    ObservingClient client;
    GeminiProvider make(const QString& model) {
        return GeminiProvider(QStringLiteral("AIza-test-key"), model, server.baseUrl(), client);
    }
};

QList<ToolDefinition> eightTools() {
    QList<ToolDefinition> tools;
    for (const char* name : {"write", "speak", "contact", "note", "diagram", "flashcards", "quiz", "search"})
        tools.append(ToolDefinition{name, "d", JsonValue::object(), std::nullopt});
    return tools;
}
} // namespace

TEST_F(GeminiTest, PlainTextTurnSendsTheExactRequestWithTheKeyInAHeader) {
    server.enqueue({200, fixture("gemini-text.json")});
    GeminiProvider provider = make("gemini-1.5-flash");

    const ProviderReply reply = runTask(provider.sendMessage(
        {user("What is the capital of France?"), assistant("Let me think.")}, QStringLiteral("You are VT."), {}));

    const RecordedRequest seen = server.lastRequest();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/v1beta/models/gemini-1.5-flash:generateContent");
    EXPECT_TRUE(seen.query.empty());
    EXPECT_EQ(seen.header("x-goog-api-key"), "AIza-test-key");
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    EXPECT_EQ(client.requestedTimeout, std::chrono::seconds(60));
    EXPECT_EQ(bodyOf(seen), U(R"({
        "contents":[{"role":"user","parts":[{"text":"What is the capital of France?"}]},
                    {"role":"model","parts":[{"text":"Let me think."}]}],
        "system_instruction":{"parts":[{"text":"You are VT."}]},
        "generationConfig":{"temperature":0.1,"maxOutputTokens":2048}})"));

    EXPECT_EQ(reply.text, "Paris is the capital of France.");
    EXPECT_FALSE(reply.toolCalls);
    EXPECT_EQ(reply.usage, (TokenUsage{10, 7, 17}));
    EXPECT_FALSE(reply.image);
}

TEST_F(GeminiTest, ToolsAndARecordedToolCallGoOutAsFunctionParts) {
    server.enqueue({200, fixture("gemini-function-calls.json")});
    GeminiProvider provider = make("gemini-2.5-flash");
    ConsoleCapture console;

    const ProviderReply reply =
        runTask(provider.sendMessage(toolHistory("5C1D0F2A-0000-4000-8000-000000000001"), std::nullopt, twoTools()));

    EXPECT_EQ(bodyOf(server.lastRequest()), U(R"({
        "contents":[
          {"role":"user","parts":[{"text":"draw it"}]},
          {"role":"model","parts":[{"functionCall":{"name":"diagram","args":{"diagramCode":"graph TD; A-->B","title":"Flow"}}}]},
          {"role":"user","parts":[{"functionResponse":{"name":"diagram","response":{"result":"---\ntitle: Flow\n---\ngraph TD; A-->B"}}}]},
          {"role":"user","parts":[{"text":"thanks"}]}],
        "generationConfig":{"thinkingConfig":{"thinkingBudget":0},"temperature":0.1,"maxOutputTokens":2048},
        "tools":[{"function_declarations":[
          {"name":"speak","description":"Say something",
           "parameters":{"type":"object","properties":{"text":{"type":"string","description":"The words"}}}},
          {"name":"diagram","description":"Draw a diagram",
           "parameters":{"type":"object","properties":{"diagramCode":{"type":"string"},"title":{"type":"string"}},
           "required":["diagramCode"]}}]}],
        "toolConfig":{"functionCallingConfig":{"mode":"AUTO"}}})"));

    EXPECT_EQ(reply.text, "Here is your diagram.");
    ASSERT_TRUE(reply.toolCalls);
    ASSERT_EQ(reply.toolCalls->size(), 2); // the call without a name is dropped
    EXPECT_EQ(reply.toolCalls->at(0).name, "diagram");
    EXPECT_EQ(reply.toolCalls->at(0).arguments, J(R"({"diagramCode":"graph TD\n  A-->B","title":"Flow","depth":2})"));
    EXPECT_EQ(reply.toolCalls->at(1).arguments, JsonValue::object());
    const QRegularExpression uuid("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
    EXPECT_TRUE(uuid.match(reply.toolCalls->at(0).id).hasMatch());
    EXPECT_NE(reply.toolCalls->at(0).id, reply.toolCalls->at(1).id);
    EXPECT_EQ(reply.usage, (TokenUsage{301, 44, 345}));

    const QStringList lines = console.lines();
    EXPECT_EQ(lines.value(0), "🔧 Gemini Request Config - Model: gemini-2.5-flash, thinkingSupported: true, "
                              "thinkingEnabled: false, Speed Optimized: true, Tools: 2");
    EXPECT_TRUE(lines.contains(
        R"(✅ Gemini: Tool call parsed - name: diagram, args: {"diagramCode":"graph TD\n  A-->B","title":"Flow","depth":2})"));
    EXPECT_TRUE(lines.contains(R"(❌ Gemini: Missing tool name in function call: {"args":{"text":"no name"}})"));
}

TEST_F(GeminiTest, ImagesGoAsInlineDataAndToolResultsNameTheirFunction) {
    server.enqueue({200, fixture("gemini-text.json")});
    GeminiProvider provider = make("gemini-1.5-flash");

    runTask(provider.sendMessage({user("", "data:image/png;base64,iVBORw0KGgo="), user("look", "iVBOR"), user(""),
                                  toolResult("r1", "call-search-1", std::nullopt),
                                  toolResult("r2", "9F0E", std::nullopt), toolResult("r3", "", std::nullopt)},
                                 std::nullopt, {}));

    const nlohmann::json body = bodyOf(server.lastRequest());
    EXPECT_FALSE(body.contains("system_instruction"));
    EXPECT_FALSE(body.contains("tools"));
    EXPECT_FALSE(body.contains("toolConfig"));
    EXPECT_EQ(body["contents"], U(R"([
        {"role":"user","parts":[{"inline_data":{"mime_type":"image/png","data":"iVBORw0KGgo="}}]},
        {"role":"user","parts":[{"text":"look"},{"inline_data":{"mime_type":"image/png","data":"iVBOR"}}]},
        {"role":"user","parts":[{"text":""}]},
        {"role":"user","parts":[{"functionResponse":{"name":"search","response":{"result":"r1"}}}]},
        {"role":"user","parts":[{"functionResponse":{"name":"9F0E","response":{"result":"r2"}}}]},
        {"role":"user","parts":[{"functionResponse":{"name":"unknown_function","response":{"result":"r3"}}}]}])"));
}

TEST(GeminiProvider, ModelRulesAndThinkingConfiguration) {
    struct Case {
        const char* model;
        bool images;
        bool thinking;
        bool speed;
        const char* config; // "" for none
    };
    const Case cases[] = {
        {"gemini-2.5-flash", true, true, true, R"({"thinkingBudget":0})"},
        {"gemini-2.0-flash", true, true, true, R"({"thinkingBudget":0})"},
        {"gemini-2.5-flash-lite", true, true, false, R"({"thinkingBudget":0,"includeThoughts":false})"},
        {"gemini-exp-1206", true, true, false, R"({"thinkingBudget":0,"includeThoughts":false})"},
        {"gemini-2.5-pro", true, true, false, ""},
        {"Gemini-2.5-Pro-Preview-05-06", true, true, false, ""},
        {"gemini-1.5-flash", true, false, true, ""},
        {"gemini-pro", false, false, false, ""},
        {"gemini-1.0-pro", false, false, false, ""},
        {"gemini-1.0-pro-001", true, false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        const GeminiProvider provider("k", c.model);
        EXPECT_EQ(provider.supportsImages(), c.images);
        EXPECT_EQ(provider.supportsThinking(), c.thinking);
        EXPECT_EQ(provider.isSpeedOptimized(), c.speed);
        const auto config = provider.thinkingConfig();
        if (*c.config)
            EXPECT_EQ(config, std::optional<JsonValue>(J(c.config)));
        else
            EXPECT_FALSE(config);
        EXPECT_EQ(provider.displayName(), QStringLiteral("Google (") + c.model + ")");
        EXPECT_EQ(provider.providerName(), "Google");
        EXPECT_EQ(provider.baseURL(), QStringLiteral("https://generativelanguage.googleapis.com/v1beta/models/") +
                                          c.model + ":generateContent");
    }
}

TEST_F(GeminiTest, ConsoleLineCountsEveryToolOffered) {
    server.enqueue({200, fixture("gemini-text.json")});
    GeminiProvider provider = make("gemini-2.5-flash");
    ConsoleCapture console;
    runTask(provider.sendMessage({user("hi")}, std::nullopt, eightTools()));
    EXPECT_EQ(console.lines().value(0), "🔧 Gemini Request Config - Model: gemini-2.5-flash, thinkingSupported: true, "
                                        "thinkingEnabled: false, Speed Optimized: true, Tools: 8");
    EXPECT_EQ(bodyOf(server.lastRequest())["tools"][0]["function_declarations"].size(), 8u);
}

TEST(GeminiProvider, FunctionNamesForResultsWithoutAToolName) {
    const std::pair<const char*, const char*> cases[] = {
        {"speak-1", "speak"},   {"x-diagram", "diagram"},     {"search_note", "search"},
        {"my note", "note"},    {"flashcards", "flashcards"}, {"quiz7", "quiz"},
        {"contact", "contact"}, {"Speak", "Speak"},           {"", "unknown_function"}};
    for (const auto& [id, name] : cases)
        EXPECT_EQ(GeminiProvider::functionName(id), name) << id;
}

TEST(GeminiProvider, ReplyShapes) {
    ProviderReply reply = GeminiProvider::parseResponse(R"({"candidates":[{"content":{"parts":[]}},{"bogus":1}]})");
    EXPECT_FALSE(reply.text);
    EXPECT_FALSE(reply.toolCalls);

    reply = GeminiProvider::parseResponse(R"({"candidates":[{"content":{"parts":[{"text":"a"},{"text":"b"}]}}],
        "usageMetadata":{"promptTokenCount":4,"totalTokenCount":4}})");
    EXPECT_EQ(reply.text, "b");
    EXPECT_FALSE(reply.usage);

    for (const char* bad : {R"({"candidates":[]})", R"({"candidates":[{"finishReason":"SAFETY"}]})",
                            R"({"candidates":[{"content":{"role":"model"}}]})", R"({"promptFeedback":{}})"}) {
        SCOPED_TRACE(bad);
        try {
            GeminiProvider::parseResponse(bad);
            ADD_FAILURE() << "accepted";
        } catch (const AIError& e) {
            EXPECT_EQ(e.kind(), AIError::Case::invalidResponse);
        }
    }
}
