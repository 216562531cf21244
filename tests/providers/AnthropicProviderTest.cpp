#include "ProviderTestSupport.h"

#include "common/AIError.h"
#include "providers/AnthropicProvider.h"

#include <QRegularExpression>

using namespace providertest;
using namespace testsupport;

namespace {
struct AnthropicTest : ::testing::Test {
    LoopbackServer server;
    ObservingClient client;
    AnthropicProvider make(const QString& model = QStringLiteral("claude-3-5-haiku-20241022")) {
        return AnthropicProvider(QStringLiteral("sk-ant-test"), model, server.url("/v1/messages"), client);
    }
};
} // namespace

TEST_F(AnthropicTest, PlainTextTurnSendsTheExactRequestAndReadsTheReply) {
    server.enqueue({200, fixture("anthropic-text.json")});
    AnthropicProvider provider = make();

    const ProviderReply reply =
        runTask(provider.sendMessage({user("What is the capital of France?")}, QStringLiteral("You are VT."), {}));

    const RecordedRequest seen = server.lastRequest();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/v1/messages");
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    EXPECT_EQ(seen.header("x-api-key"), "sk-ant-test");
    EXPECT_EQ(seen.header("anthropic-version"), "2023-06-01");
    EXPECT_FALSE(seen.hasHeader("Authorization"));
    EXPECT_EQ(client.requestedTimeout, std::chrono::seconds(60));
    const nlohmann::json body = bodyOf(seen);
    EXPECT_EQ(body, U(R"({"model":"claude-3-5-haiku-20241022","max_tokens":4096,
        "messages":[{"role":"user","content":"What is the capital of France?"}],
        "temperature":0.2,"system":"You are VT."})"));
    EXPECT_TRUE(body["max_tokens"].is_number_integer());

    EXPECT_EQ(reply.text, "Paris is the capital of France.");
    EXPECT_FALSE(reply.toolCalls);
    EXPECT_EQ(reply.usage, (TokenUsage{12, 30, 42}));
}

TEST_F(AnthropicTest, ToolsAndARecordedToolCallGoOutAsContentBlocks) {
    server.enqueue({200, fixture("anthropic-tool-use.json")});
    AnthropicProvider provider = make();

    const ProviderReply reply = runTask(provider.sendMessage(toolHistory("toolu_01X"), std::nullopt, twoTools()));

    EXPECT_EQ(bodyOf(server.lastRequest()), U(R"({"model":"claude-3-5-haiku-20241022","max_tokens":4096,
        "temperature":0.2,
        "messages":[
          {"role":"user","content":"draw it"},
          {"role":"assistant","content":[{"type":"text","text":"I'll help you with that."},
            {"type":"tool_use","id":"toolu_01X","name":"diagram","input":{"diagramCode":"graph TD; A-->B","title":"Flow"}}]},
          {"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_01X",
            "content":"---\ntitle: Flow\n---\ngraph TD; A-->B"}]},
          {"role":"user","content":"thanks"}],
        "tools":[
          {"name":"speak","description":"Say something",
           "input_schema":{"type":"object","properties":{"text":{"type":"string","description":"The words"}}}},
          {"name":"diagram","description":"Draw a diagram",
           "input_schema":{"type":"object","properties":{"diagramCode":{"type":"string"},"title":{"type":"string"}},
           "required":["diagramCode"]}}]})"));

    EXPECT_EQ(reply.text, "I'll draw that for you.");
    ASSERT_TRUE(reply.toolCalls);
    ASSERT_EQ(reply.toolCalls->size(), 2); // the block without "input" is dropped
    EXPECT_EQ(reply.toolCalls->at(0).id, "toolu_01A09q90qw90lq917835lq9");
    EXPECT_EQ(reply.toolCalls->at(0).arguments, J(R"({"diagramCode":"graph TD\n  A-->B","title":"Flow","depth":2})"));
    EXPECT_EQ(reply.toolCalls->at(1).name, "speak");
    EXPECT_EQ(reply.usage, (TokenUsage{398, 81, 479}));
}

TEST_F(AnthropicTest, ImagesGoAsBase64BlocksAndEmptyMessagesAreLeftOut) {
    server.enqueue({200, fixture("anthropic-text.json")});
    AnthropicProvider provider = make();

    runTask(provider.sendMessage(
        {user(""), user("", "data:image/png;base64,iVBORw0KGgo="), user("look", "iVBORw0KGgoAAA")}, QString(), {}));

    const nlohmann::json body = bodyOf(server.lastRequest());
    EXPECT_EQ(body["system"], "");
    EXPECT_FALSE(body.contains("tools"));
    EXPECT_EQ(body["messages"], U(R"([
        {"role":"user","content":[{"type":"image","source":{"type":"base64","media_type":"image/png","data":"iVBORw0KGgo="}}]},
        {"role":"user","content":[{"type":"text","text":"look"},
          {"type":"image","source":{"type":"base64","media_type":"image/png","data":"iVBORw0KGgoAAA"}}]}])"));
}

TEST(AnthropicProvider, ModelRules) {
    struct Case {
        const char* model;
        bool images;
    };
    const Case cases[] = {{"claude-3-opus-20240229", true},    {"claude-3-sonnet-20240229", true},
                          {"claude-3-haiku-20240307", true},   {"Claude-3-5-Sonnet-20241022", true},
                          {"claude-3-5-haiku-20241022", true}, {"claude-3-7-sonnet-20250219", false},
                          {"claude-sonnet-4-20250514", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        const AnthropicProvider provider("k", c.model, "https://example.invalid/v1/messages");
        EXPECT_EQ(provider.supportsImages(), c.images);
        EXPECT_EQ(provider.displayName(), QStringLiteral("Anthropic (") + c.model + ")");
    }
}

TEST(AnthropicProvider, RecordedCallWithoutIdGetsAMadeUpOne) {
    const auto converted = AnthropicProvider::convertMessage(assistant("working", Tool{"", "speak", {}}));
    ASSERT_TRUE(converted);
    const QString id = qstr((*converted)["content"][1]["id"]);
    EXPECT_TRUE(QRegularExpression("^toolu_[0-9A-F]{8}-[0-9A-F]{3}$").match(id).hasMatch()) << id.toStdString();
    EXPECT_EQ((*converted)["content"][0]["text"], "working");
    EXPECT_EQ((*converted)["content"][1]["input"], JsonValue::object());
}

TEST(AnthropicProvider, ReplyShapes) {
    ProviderReply reply = AnthropicProvider::parseResponse(
        R"({"content":[{"type":"text","text":"first"},{"type":"text","text":"second"},{"text":"untyped"}]})");
    EXPECT_EQ(reply.text, "second");
    EXPECT_FALSE(reply.usage);

    reply = AnthropicProvider::parseResponse(R"({"content":[{"type":"text","text":"gone"},{"type":"text"}]})");
    EXPECT_FALSE(reply.text);

    reply = AnthropicProvider::parseResponse(R"({"content":[{"type":"tool_use","id":"t","name":"speak"}]})");
    ASSERT_TRUE(reply.toolCalls);
    EXPECT_TRUE(reply.toolCalls->isEmpty());

    reply = AnthropicProvider::parseResponse(R"({"content":[],"usage":{"input_tokens":3}})");
    EXPECT_FALSE(reply.text);
    EXPECT_FALSE(reply.toolCalls);
    EXPECT_FALSE(reply.usage);

    for (const char* bad : {R"({"type":"message"})", R"({"content":"text"})", R"({"content":[1]})"}) {
        SCOPED_TRACE(bad);
        try {
            AnthropicProvider::parseResponse(bad);
            ADD_FAILURE() << "accepted";
        } catch (const AIError& e) {
            EXPECT_EQ(e.kind(), AIError::Case::invalidResponse);
        }
    }
}
