/*
 * Checks one chat provider from two sides. The fixture tests queue a canned reply on a loopback
 * server, run sendMessage to its end, then compare the request the server recorded and the reply
 * the provider parsed; the reply has to be queued before the send. The plain tests need no server:
 * they call the static convertMessage and parseResponse directly, or ask a provider about its
 * model. Together they pin down which members are left out, which are sent empty, and which broken
 * parts of a reply are dropped rather than reported.
 */
#include "ProviderTestSupport.h"

#include "common/AIError.h"
#include "providers/OpenAIProvider.h"

using namespace providertest;
using namespace testsupport;

namespace {
// GoogleTest builds a new fixture for each test, so the server's last request and the client's
// remembered time-out come from the running test alone.
struct OpenAITest : ::testing::Test {
    LoopbackServer server;
    ObservingClient client;
    OpenAIProvider make(const QString& model) {
        return OpenAIProvider(QStringLiteral("sk-test-123"), model, server.url("/v1/chat/completions"), client);
    }
};
} // namespace

TEST_F(OpenAITest, PlainTextTurnSendsTheExactRequestAndReadsTheReply) {
    server.enqueue({200, fixture("openai-text.json")});
    OpenAIProvider provider = make("gpt-4o");

    const ProviderReply reply =
        runTask(provider.sendMessage({user("What is the capital of France?")}, QStringLiteral("You are VT."), {}));

    // Read only after runTask has returned, when the request has been received and answered.
    const RecordedRequest seen = server.lastRequest();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/v1/chat/completions");
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    EXPECT_EQ(seen.header("Authorization"), "Bearer sk-test-123");
    EXPECT_EQ(client.requestedTimeout, std::chrono::seconds(60));
    // Equality is exact apart from member order, so an extra member would fail here too. With an
    // empty tool list, neither "tools" nor "tool_choice" may appear.
    EXPECT_EQ(bodyOf(seen), U(R"({"model":"gpt-4o","messages":[{"role":"system","content":"You are VT."},
        {"role":"user","content":"What is the capital of France?"}],"temperature":0.2})"));
    // Parsing and dumping again gives the same bytes only if the body has no white space between
    // its tokens.
    EXPECT_EQ(seen.body, JsonValue::parse(seen.body).dump()); // compact

    EXPECT_EQ(reply.text, "Paris is the capital of France.");
    EXPECT_FALSE(reply.toolCalls);
    // The third number is the total of the first two: 25 + 8 = 33.
    EXPECT_EQ(reply.usage, (TokenUsage{25, 8, 33}));
    EXPECT_FALSE(reply.image);
}

TEST_F(OpenAITest, ToolsAndARecordedToolCallGoOutInChatCompletionsForm) {
    server.enqueue({200, fixture("openai-tool-calls.json")});
    // The mixed case matters: the name has to go out as written, while the temperature of 1.0
    // shows that the model rule matches it regardless of case.
    OpenAIProvider provider = make("GPT-5-mini");

    // Passing nullopt as the system prompt means no system message at all, unlike an empty string,
    // which is still sent.
    const ProviderReply reply = runTask(provider.sendMessage(toolHistory("call_1"), std::nullopt, twoTools()));

    // The history holds "title" twice, "Old" and then "Flow"; the later one wins and is written
    // once. The assistant's empty text leaves out "content", and the tool result, stored with the
    // role "user", goes out as "tool" because it carries a call id. "arguments" is a string, so
    // the order of the members inside it does count here.
    EXPECT_EQ(bodyOf(server.lastRequest()), U(R"({"model":"GPT-5-mini","temperature":1.0,
        "messages":[
          {"role":"user","content":"draw it"},
          {"role":"assistant","tool_calls":[{"id":"call_1","type":"function",
            "function":{"name":"diagram","arguments":"{\"diagramCode\":\"graph TD; A-->B\",\"title\":\"Flow\"}"}}]},
          {"role":"tool","content":"---\ntitle: Flow\n---\ngraph TD; A-->B","tool_call_id":"call_1"},
          {"role":"user","content":"thanks"}],
        "tools":[
          {"type":"function","function":{"name":"speak","description":"Say something",
            "parameters":{"type":"object","properties":{"text":{"type":"string","description":"The words"}}}}},
          {"type":"function","function":{"name":"diagram","description":"Draw a diagram",
            "parameters":{"type":"object","properties":{"diagramCode":{"type":"string"},"title":{"type":"string"}},
            "required":["diagramCode"]}}}],
        "tool_choice":"auto"})"));

    EXPECT_FALSE(reply.text);
    ASSERT_TRUE(reply.toolCalls);
    ASSERT_EQ(reply.toolCalls->size(), 2); // the call with truncated arguments is dropped
    EXPECT_EQ(reply.toolCalls->at(0).id, "call_Qx1Yb2Zc3");
    EXPECT_EQ(reply.toolCalls->at(0).name, "speak");
    EXPECT_EQ(reply.toolCalls->at(0).arguments, J(R"({"text":"Hello there"})"));
    // In the raw string \n is a JSON escape, so the expected value holds a real line break.
    // "depth" stays although the diagram tool does not declare it: arguments are not checked
    // against the definition.
    EXPECT_EQ(reply.toolCalls->at(1).arguments, J(R"({"diagramCode":"graph TD\n  A-->B","title":"Flow","depth":2})"));
    EXPECT_EQ(reply.usage, (TokenUsage{412, 57, 469}));
}

TEST_F(OpenAITest, ImagesGoAsImageURLPartsAndAnEmptySystemPromptIsStillSent) {
    server.enqueue({200, fixture("openai-text.json")});
    OpenAIProvider provider = make("gpt-4o");
    const QString image = QStringLiteral("data:image/png;base64,iVBORw0KGgo=");

    // The first message has a picture and no text, so its content must hold the image part alone,
    // without an empty text part. QString() is a prompt that is present but empty.
    runTask(provider.sendMessage({user("", image), user("what is this?", image)}, QString(), {}));

    // Only "messages" is compared. If the member were missing, the lookup would yield null and the
    // comparison would fail.
    EXPECT_EQ(bodyOf(server.lastRequest())["messages"], U(R"([
        {"role":"system","content":""},
        {"role":"user","content":[{"type":"image_url","image_url":{"url":"data:image/png;base64,iVBORw0KGgo=","detail":"high"}}]},
        {"role":"user","content":[{"type":"text","text":"what is this?"},
                                  {"type":"image_url","image_url":{"url":"data:image/png;base64,iVBORw0KGgo=","detail":"high"}}]}])"));
}

TEST(OpenAIProvider, ModelRules) {
    struct Case {
        const char* model;
        bool images;
        double temperature;
    };
    // The picture rule is not a prefix rule: "gpt-4o" may take pictures but "gpt-4o-2024-08-06"
    // may not. Temperature 1.0 goes with "gpt-5" even in the middle of a name and in capitals, as
    // "My-GPT-5-Turbo" shows. Both rules ignore case.
    const Case cases[] = {{"gpt-4o", true, 0.2},
                          {"GPT-4o-mini", true, 0.2},
                          {"gpt-4-vision-preview", true, 0.2},
                          {"gpt-4-turbo", true, 0.2},
                          {"gpt-4-turbo-preview", true, 0.2},
                          {"gpt-4o-2024-08-06", false, 0.2},
                          {"gpt-4.1", false, 0.2},
                          {"gpt-5", false, 1.0},
                          {"My-GPT-5-Turbo", false, 1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        // The provider is only asked about itself, so nothing is sent; the .invalid domain is
        // reserved and never resolves.
        const OpenAIProvider provider("k", c.model, "https://example.invalid/v1/chat/completions");
        EXPECT_EQ(provider.supportsImages(), c.images);
        EXPECT_DOUBLE_EQ(provider.temperature(), c.temperature);
        EXPECT_EQ(provider.displayName(), QStringLiteral("OpenAI (") + c.model + ")");
        EXPECT_EQ(provider.modelName(), c.model);
    }
}

TEST(OpenAIProvider, ConvertsRecordedCallsWithoutArgumentsAndWithNumbers) {
    // A call without arguments must still carry the text of an empty object, "{}", not an empty
    // string or a missing member.
    ChatMessage none = assistant("", Tool{"c0", "speak", {}});
    EXPECT_EQ(OpenAIProvider::convertMessage(none)["tool_calls"][0]["function"]["arguments"], "{}");
    // The argument's own id, "x", stays out of the request. The number is written as 3, not as
    // "3", and the non-empty text goes out as "content" beside the call.
    ChatMessage number = assistant("sure", Tool{"c1", "quiz", {Arg{"x", "count", AnyCodable(JsonValue(3))}}});
    const JsonValue converted = OpenAIProvider::convertMessage(number);
    EXPECT_EQ(converted["content"], "sure");
    EXPECT_EQ(converted["tool_calls"][0]["function"]["arguments"], R"({"count":3})");
}

TEST(OpenAIProvider, ReplyShapes) {
    // Content null with one readable and one unreadable call.
    ProviderReply reply = OpenAIProvider::parseResponse(R"({"choices":[{"message":{"content":null,"tool_calls":[
        {"id":"a","function":{"name":"speak","arguments":"{}"}},
        {"id":"b","function":{"name":"speak","arguments":"not json"}}]}}]})");
    // Null content gives no text, whereas the empty string further down gives an empty text;
    // callers can tell the two apart.
    EXPECT_FALSE(reply.text);
    ASSERT_TRUE(reply.toolCalls);
    ASSERT_EQ(reply.toolCalls->size(), 1);
    EXPECT_EQ(reply.toolCalls->at(0).arguments, JsonValue::object());

    // An empty reply: empty text, no calls, usage without a total is dropped.
    reply = OpenAIProvider::parseResponse(
        R"({"choices":[{"message":{"role":"assistant","content":""}}],"usage":{"prompt_tokens":1,"completion_tokens":0}})");
    EXPECT_EQ(reply.text, "");
    EXPECT_FALSE(reply.toolCalls);
    // The total is not worked out from 1 + 0; the whole usage record is left out.
    EXPECT_FALSE(reply.usage);

    // Arguments that parse to something other than an object, and an empty arguments text.
    reply = OpenAIProvider::parseResponse(R"({"choices":[{"message":{"tool_calls":[
        {"id":"a","function":{"name":"speak","arguments":"[1]"}},{"id":"b","function":{"name":"speak","arguments":""}}]}}]})");
    // The list exists but is empty, because the reply had calls and both were dropped. A reply
    // without "tool_calls" gives no list at all.
    ASSERT_TRUE(reply.toolCalls);
    EXPECT_TRUE(reply.toolCalls->isEmpty());

    // An "error" that is plain text is not an error object.
    reply = OpenAIProvider::parseResponse(R"({"error":"soft","choices":[{"message":{"content":"ok"}}]})");
    EXPECT_EQ(reply.text, "ok");

    // These are all valid JSON of the wrong shape: no choices, a choice without a message, no
    // "choices" member, an array at the top, and a message that is not an object. A message object
    // that merely lacks "content" is accepted, as shown above.
    for (const char* bad : {R"({"choices":[]})", R"({"choices":[{"text":"x"}]})", R"({"id":"x"})", R"([1,2])",
                            R"({"choices":[{"message":"x"}]})"}) {
        SCOPED_TRACE(bad);
        try {
            OpenAIProvider::parseResponse(bad);
            // ADD_FAILURE does not leave the test, so the remaining bodies are still tried.
            ADD_FAILURE() << "accepted";
        } catch (const AIError& e) {
            EXPECT_EQ(e.kind(), AIError::Case::invalidResponse);
        }
    }
}
