/*
 * Runs chat turns from a user's request to the stored conversation and checks both ends. A test
 * queues a canned provider reply or installs a handler, selects a provider, and sends an
 * Interaction through TurnEnvironment; it then compares the Response, the HTTP body the server
 * saw, the console output and the recorded history. The reply has to be in place before the send,
 * because the send returns once the turn is over. The table at the top is crossed with the
 * providers, the single tests after it cover failures, images, the system prompt, source keys and
 * overlapping turns, and the last test calls the tool-argument conversion directly.
 */
#include "ConsoleCapture.h"
#include "QtPrinters.h"
#include "TurnTestSupport.h"

#include <QSysInfo>

using namespace turntest;
using namespace testsupport;

namespace {

// One canned answer and what the turn must make of it. The table fills the fields by position, so
// a new field or a changed order means editing every row.
struct Scenario {
    const char* name;
    // A function and not a ready string, because the same answer has to be wrapped in the reply
    // format of whichever provider is under test.
    std::string (*reply)(const ProviderKind&); // what the service answers
    const char* intent;
    const char* text; // expected Response text; JSON texts compare as JSON
    bool jsonText;
    qint64 tokens;
    // Also decides which history shape is expected: an empty name means two messages, any other
    // name means three.
    const char* toolName; // recorded tool, "" for a plain text answer
};

std::string plainText(const ProviderKind& k) {
    return textReply(k, "Paris is the capital of France.");
}
// In the raw string the backslash and n reach the JSON parser as an escape, which turns them into
// a line break. The expected text in the table therefore holds real line breaks.
std::string writeCall(const ProviderKind& k) {
    return toolReply(k, {{"write", J(R"({"text":"Dear Bob,\n\nThanks."})")}});
}
// Sends code and title as separate arguments. The turn must join them, putting the title in a
// front matter block between two lines of three dashes, ahead of the diagram code.
std::string diagramCall(const ProviderKind& k) {
    return toolReply(
        k, {{"diagram", J(R"({"diagramCode":"flowchart TD\n  A[\"Start\"] --> B[\"End\"]","title":"Plan"})")}});
}
// The cards sit one level down, under flashcard_data. The expected text is the inner object alone,
// so the wrapper must be taken off.
std::string flashcardsCall(const ProviderKind& k) {
    return toolReply(
        k, {{"flashcards",
             J(R"({"flashcard_data":{"topic":"Capitals","flashcards":[{"front":"France","back":"Paris"}]}})")}});
}
std::string quizCall(const ProviderKind& k) {
    return toolReply(
        k,
        {{"quiz",
          J(R"({"quiz_data":{"topic":"Rivers","questions":[{"question":"Longest?","options":{"A":"Nile","B":"Rhine"},"correct_answer":"A"}]}})")}});
}
// Leaves out jobTitle and notes on purpose: the expected JSON has both as empty strings, so absent
// fields must be filled in and not dropped.
std::string contactCall(const ProviderKind& k) {
    return toolReply(
        k,
        {{"contact",
          J(R"({"firstName":"Ann","lastName":"Lee","phoneNumbers":["+44 20 7946 0000"],"emails":["ann@example.com"],"company":"Acme"})")}});
}
// Has no title, so the expected result shows the default one, "Note from Vantiro".
std::string noteCall(const ProviderKind& k) {
    return toolReply(k, {{"note", J(R"({"content":"Buy milk","source":"https://shop.example/list"})")}});
}
// A tool name with no conversion of its own. The turn must still complete, with a fixed sentence
// as its text and the tool's name as its intent.
std::string unknownCall(const ProviderKind& k) {
    return toolReply(k, {{"dance", J(R"({"style":"tango"})")}});
}

// A plain text answer gets the intent "write" and reports 15 tokens, while the tool answers report
// 0. The row names end up in the test names, so they must be unique and made of letters, digits or
// underscores, as GoogleTest requires.
const Scenario scenarios[] = {
    {"text", plainText, "write", "Paris is the capital of France.", false, 15, ""},
    {"write", writeCall, "write", "Dear Bob,\n\nThanks.", false, 0, "write"},
    {"diagram", diagramCall, "diagram", "---\ntitle: Plan\n---\nflowchart TD\n  A[\"Start\"] --> B[\"End\"]", false, 0,
     "diagram"},
    {"flashcards", flashcardsCall, "flashcards",
     R"({"topic":"Capitals","flashcards":[{"front":"France","back":"Paris"}]})", true, 0, "flashcards"},
    {"quiz", quizCall, "quiz",
     R"({"topic":"Rivers","questions":[{"question":"Longest?","options":{"A":"Nile","B":"Rhine"},"correct_answer":"A"}]})",
     true, 0, "quiz"},
    {"contact", contactCall, "contact",
     R"({"firstName":"Ann","lastName":"Lee","phoneNumbers":["+44 20 7946 0000"],"emails":["ann@example.com"],
         "company":"Acme","jobTitle":"","notes":""})",
     true, 0, "contact"},
    {"note", noteCall, "note",
     R"({"content":"Buy milk","title":"Note from Vantiro","source":"https://shop.example/list"})", true, 0, "note"},
    {"unknown", unknownCall, "dance", "Tool executed successfully.", false, 0, "dance"},
};

// The parameter is a pair of indexes, first into providerKinds and then into scenarios. The
// fixture holds no state; the test body builds a new environment for each pair.
class TurnEndToEnd : public ::testing::TestWithParam<std::tuple<int, int>> {};

} // namespace

TEST_P(TurnEndToEnd, AnswersAndRecordsTheTurn) {
    const ProviderKind& kind = providerKinds[std::get<0>(GetParam())];
    const Scenario& scenario = scenarios[std::get<1>(GetParam())];
    TurnEnvironment t;
    t.select(kind);
    t.server.enqueue({200, scenario.reply(kind)});

    Interaction interaction{QStringLiteral("help me")};
    // The query and fragment are there to be cut off: the history is looked up below under the
    // address without "?tab=2#top".
    interaction.source = QStringLiteral("https://docs.example/page?tab=2#top");
    const Response response = t.send(interaction);

    EXPECT_EQ(response.intent, scenario.intent);
    EXPECT_EQ(response.state, "completed");
    EXPECT_FALSE(response.image);
    EXPECT_EQ(response.tokensUsed, scenario.tokens);
    // JSON is parsed on both sides, so key order and spacing do not matter. Other texts must match
    // character for character.
    if (scenario.jsonText)
        EXPECT_EQ(nlohmann::json::parse(response.text.toStdString()), nlohmann::json::parse(scenario.text));
    else
        EXPECT_EQ(response.text, scenario.text);

    // The request went to the provider's endpoint with the configured tools (no search key: no search).
    ASSERT_EQ(t.server.requestCount(), 1u);
    // Reached only when exactly one request arrived, since the ASSERT above leaves the test
    // otherwise.
    const RecordedRequest request = t.server.lastRequest();
    EXPECT_EQ(request.path, kind.path);
    const std::string body = request.body;
    // The quotes inside the search string make it match a JSON string that is exactly write, not
    // the word somewhere in the prompt.
    EXPECT_NE(body.find("\"write\""), std::string::npos);
    EXPECT_NE(body.find("\"flashcard_data\""), std::string::npos);
    EXPECT_EQ(body.find("\"search\""), std::string::npos);
    EXPECT_NE(body.find("query: help me"), std::string::npos);

    const QList<ChatMessage> history = t.history(QStringLiteral("https://docs.example/page"));
    EXPECT_EQ(t.store.currentProvider().isEmpty(), false);
    const bool tool = *scenario.toolName != '\0';
    // Plain answer: user request, assistant text. Tool answer: user request, assistant message
    // with the call, user message with the result. It is an ASSERT because the indexing below
    // needs that many entries.
    ASSERT_EQ(history.size(), tool ? 3 : 2);
    EXPECT_EQ(history[0].role, "user");
    EXPECT_TRUE(history[0].text.startsWith("query: help me\n"));
    EXPECT_EQ(history[1].role, "assistant");
    if (!tool) {
        EXPECT_EQ(history[1].text, response.text);
        EXPECT_FALSE(history[1].tool);
        return;
    }
    EXPECT_EQ(history[1].text, "");
    ASSERT_TRUE(history[1].tool);
    EXPECT_EQ(history[1].tool->name, scenario.toolName);
    // A provider kind with an empty callId has no fixed id to compare with. The later check that
    // the result carries the same id as the call still applies to it.
    if (*kind.callId) {
        EXPECT_EQ(history[1].tool->id, kind.callId);
    }
    EXPECT_FALSE(history[1].tool->arguments.isEmpty());
    EXPECT_EQ(history[2].role, "user");
    EXPECT_EQ(history[2].text, response.text);
    EXPECT_EQ(history[2].toolResultId, history[1].tool->id);
    EXPECT_EQ(history[2].toolResultName, scenario.toolName);
}

// Range leaves out its upper end, so this gives 3 providers times 8 scenarios, 24 tests. The
// scenario count follows the table, but the 3 is written by hand and must change if providerKinds
// grows.
INSTANTIATE_TEST_SUITE_P(AllProvidersAllAnswers, TurnEndToEnd,
                         ::testing::Combine(::testing::Range(0, 3), ::testing::Range(0, int(std::size(scenarios)))),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& tested) {
                             return std::string(providerKinds[std::get<0>(tested.param)].setting) + "_" +
                                    scenarios[std::get<1>(tested.param)].name;
                         });

// The server's error body must reach the user and the console unparsed, behind the provider's
// prefix and the status code. The failed turn leaves its request in the history without an answer.
TEST(Turn, ProviderErrorIsAnErrorResponseAndKeepsTheRequest) {
    for (const ProviderKind& kind : providerKinds) {
        SCOPED_TRACE(kind.setting);
        TurnEnvironment t;
        t.select(kind);
        t.server.enqueue({500, R"({"error":{"message":"boom"}})"});
        ConsoleCapture console;
        const Response response = t.send(Interaction{QStringLiteral("hi")});
        const QString message =
            QStringLiteral("API error: ") + kind.errorPrefix + R"(500: {"error":{"message":"boom"}})";
        EXPECT_EQ(response, (Response{"error", "I encountered an error: " + message, std::nullopt, 0, "error"}));
        const QStringList lines = console.lines();
        const qsizetype at = lines.indexOf("=============== ERROR ================");
        // Guards the slice below, which starts one line before the banner: blank line, banner,
        // message, closing rule.
        ASSERT_GE(at, 1);
        EXPECT_EQ(lines.mid(at - 1, 4), (QStringList{"", "=============== ERROR ================", message,
                                                     "======================================"}));
        ASSERT_EQ(t.history().size(), 1);
        EXPECT_EQ(t.history()[0].role, "user");

        // The next turn on that source sends both requests in a row.
        t.server.enqueue({200, textReply(kind, "ok")});
        EXPECT_EQ(t.send(Interaction{QStringLiteral("again")}).text, "ok");
        const std::string body = t.server.lastRequest().body;
        EXPECT_LT(body.find("query: hi"), body.find("query: again"));
        // Two requests and one answer: the failed turn added one message, the second turn two.
        EXPECT_EQ(t.history().size(), 3);
    }
}

// A key the keyring does not let be read (locked after start-up) is said so, not called invalid.
TEST(Turn, ALockedKeyringIsSaidSo) {
    TurnEnvironment t;
    t.settings.setSelectedAIProvider("openai");
    t.settings.saveToKeychain("k", "api-key-openai");
    t.secrets.locked = true;
    // The store belongs to the local environment, so the shared pointer must be reset before the
    // test ends. That happens ahead of the checks, so no outcome there can skip it.
    SecretStore::setShared(&t.secrets);
    ConsoleCapture console;
    const Response response = t.send(Interaction{QStringLiteral("hi")});
    SecretStore::setShared(nullptr);
    EXPECT_EQ(response, (Response{"error",
                                  "I encountered an error: The keyring is locked, so the API key cannot be read. "
                                  "Unlock the keyring and try again.",
                                  std::nullopt, 0, "error"}));
    EXPECT_FALSE(console.text().contains("Invalid API key"));
    EXPECT_EQ(t.server.requestCount(), 0u);
}

// The first case has the right provider but no key. The others have a key stored for "openai" and
// a provider setting that does not match it, "OpenAI" included, so the comparison is
// case-sensitive. Unlike a server error, these failures leave no request in the history.
TEST(Turn, MissingKeyOrUnknownProviderFailsBeforeAnythingIsRecorded) {
    const std::pair<const char*, bool> cases[] = {{"openai", false}, {"OpenAI", true}, {"mistral", true}, {"", true}};
    for (const auto& [provider, storeKey] : cases) {
        SCOPED_TRACE(provider);
        TurnEnvironment t;
        t.settings.setSelectedAIProvider(provider);
        if (storeKey)
            t.settings.saveToKeychain("k", "api-key-openai");
        ConsoleCapture console;
        const Response response = t.send(Interaction{QStringLiteral("hi")});
        EXPECT_EQ(response, (Response{"error", "I encountered an error: Invalid API key", std::nullopt, 0, "error"}));
        EXPECT_TRUE(console.lines().contains("Invalid API key"));
        EXPECT_TRUE(t.history().isEmpty());
        EXPECT_EQ(t.server.requestCount(), 0u);
    }
}

// One conversation, two models. For gpt-4.1 the picture is replaced by a note at the end of the
// request text; for gpt-4o it is sent and stored with the message.
TEST(Turn, RequestBlockAndImagesForModelsWithAndWithoutVision) {
    TurnEnvironment t;
    t.select(providerKinds[0]);
    t.settings.setOpenaiModel("gpt-4.1");
    Interaction interaction{QStringLiteral("what is this?")};
    interaction.image = QStringLiteral("data:image/png;base64,iVBORw0KGgo=");
    t.server.enqueue({200, textReply(providerKinds[0], "")});
    ConsoleCapture console;
    const Response response = t.send(interaction);

    EXPECT_EQ(response, (Response{"write", "", std::nullopt, 15, "completed"}));
    const QString note = CloudChatRequest::imageNote("gpt-4.1");
    EXPECT_EQ(note, "\n\nimage: [Image data ignored - this model (gpt-4.1) does not support image processing. "
                    "Consider switching to a vision-capable model like GPT-4o, Claude 3, or Gemini 1.5 to analyze "
                    "images.]");
    const QList<ChatMessage> history = t.history();
    ASSERT_EQ(history.size(), 2);
    EXPECT_TRUE(history[0].text.endsWith(note));
    EXPECT_FALSE(history[0].image);
    EXPECT_EQ(history[1].text, ""); // an empty reply is still recorded
    const QStringList lines = console.lines();
    EXPECT_TRUE(lines.contains("⚠️ Model gpt-4.1 doesn't support images - added context message to prompt"));
    const qsizetype at = lines.indexOf("=============== REQUEST ================");
    ASSERT_GE(at, 1);
    EXPECT_EQ(lines[at - 1], "provider: OpenAI ( gpt-4.1 ) (1 messages)");
    // The recorded text contains line breaks, as the note alone has two, yet it equals a single
    // entry: lines() keeps one printed message together.
    EXPECT_EQ(lines[at + 1], history[0].text);
    EXPECT_EQ(lines[at + 2], "=======================================");
    EXPECT_FALSE(lines.contains("=============== RESPONSE ==============="));
    EXPECT_EQ(t.server.lastRequest().body.find("image_url"), std::string::npos);

    // A vision model gets the picture, and the block says so.
    t.settings.setOpenaiModel("gpt-4o");
    t.server.enqueue({200, textReply(providerKinds[0], "A cat.")});
    console.clear();
    t.send(interaction);
    EXPECT_NE(t.server.lastRequest().body.find("\"url\":\"data:image/png;base64,iVBORw0KGgo=\""), std::string::npos);
    // Index 2 because the first turn left a request and an answer. The same three messages explain
    // the count in the console line below.
    EXPECT_EQ(t.history()[2].image, interaction.image);
    EXPECT_TRUE(console.lines().contains("provider: OpenAI ( gpt-4o ) (3 messages)"));
    EXPECT_TRUE(console.lines().contains("image: [base64 png data]"));
}

// The ampersand in the persona must arrive as it is, not as an HTML entity. With only a user name
// set, the profile ends in a comma and a space.
TEST(Turn, SystemPromptValuesComeFromTheSettingsAndTheClock) {
    TurnEnvironment t;
    t.select(providerKinds[1]);
    t.settings.setUserName("Ann");
    t.settings.setPersona("Calm & brief");
    ASSERT_TRUE(writeFile(t.env.dataHome() + "/Vantiro/system.md",
                          "persona={{{persona}}}|profile={{{profile}}}|date={{{date}}}|time={{{time}}}|"
                          "location={{{location}}}"));
    t.server.enqueue({200, textReply(providerKinds[1], "ok")});
    t.send(Interaction{QStringLiteral("hi")});
    // Works out the expected location from the same machine the test runs on, so it passes under
    // any host name, including none.
    QString host = QSysInfo::machineHostName();
    if (host.isEmpty())
        host = "Unknown";
    EXPECT_EQ(qstr(JsonValue::parse(t.server.lastRequest().body)["system"]),
              "persona=Calm & brief|profile=Ann, |date=2024-03-01|time=09:05 Z|location=" + host);

    const QDateTime base(QDate(2024, 3, 1), QTime(9, 5));
    // Offsets are in seconds: 7200 is two hours, giving +02:00, and -19800 is five and a half
    // hours west, giving -05:30. The clock time stays 09:05, as it is already local; a zero offset
    // prints as Z above.
    EXPECT_EQ(CloudChatRequest::timeWithOffset(QDateTime(base.date(), base.time(), QTimeZone(7200))), "09:05 +02:00");
    EXPECT_EQ(CloudChatRequest::timeWithOffset(QDateTime(base.date(), base.time(), QTimeZone(-19800))), "09:05 -05:30");
}

TEST(Turn, SourcesSelectTheirOwnConversation) {
    TurnEnvironment t;
    t.select(providerKinds[0]);
    t.server.setHandler([](const RecordedRequest&) { return CannedReply{200, textReply(providerKinds[0], "ok")}; });
    Interaction empty{QStringLiteral("one")};
    empty.source = QString();
    t.send(empty);
    Interaction page{QStringLiteral("two")};
    page.source = QStringLiteral("https://a.example/x?y=1");
    t.send(page);
    page.source = QStringLiteral("https://a.example/x#z");
    page.said = QStringLiteral("three");
    t.send(page);
    EXPECT_EQ(t.history().size(), 2);
    EXPECT_EQ(t.history("https://a.example/x").size(), 4);
}

// The first answer is held back 300 ms and the second is not, so B can finish while A is still
// waiting. State kept per sender instead of per turn would file an answer under the wrong source.
TEST(Turn, OverlappingTurnsEachKeepTheirOwnSource) {
    TurnEnvironment t;
    t.select(providerKinds[0]);
    t.server.setHandler([](const RecordedRequest& request) {
        const bool first = request.body.find("query: first") != std::string::npos;
        return CannedReply{200,
                           textReply(providerKinds[0], first ? "answer A" : "answer B"),
                           "application/json",
                           {},
                           std::chrono::milliseconds(first ? 300 : 0)};
    });
    Interaction a{QStringLiteral("first")};
    a.source = QStringLiteral("A");
    Interaction b{QStringLiteral("second")};
    b.source = QStringLiteral("B");
    // A QCoro task starts running when it is called, so both turns are under way before either is
    // awaited. The interactions are locals that outlive both tasks.
    QCoro::Task<Response> taskA = t.turn->send(a);
    QCoro::Task<Response> taskB = t.turn->send(b);
    EXPECT_EQ(runTask(std::move(taskB)).text, "answer B");
    EXPECT_EQ(runTask(std::move(taskA)).text, "answer A");
    ASSERT_EQ(t.history("A").size(), 2);
    EXPECT_EQ(t.history("A")[1].text, "answer A");
    ASSERT_EQ(t.history("B").size(), 2);
    EXPECT_EQ(t.history("B")[1].text, "answer B");
    // B's request carried only B's conversation.
    EXPECT_EQ(t.server.lastRequest().body.find("query: first"), std::string::npos);
}

// With several calls in one reply the first one is answered, here note and not speak. A web_search
// call takes precedence even in second place, and when it yields nothing the turn ends as an
// error.
TEST(Turn, ToolCallsAnswerTheFirstCallUnlessOneSearches) {
    TurnEnvironment t;
    t.select(providerKinds[0]);
    t.server.enqueue(
        {200, toolReply(providerKinds[0], {{"note", J(R"({"content":"c"})")}, {"speak", J(R"({"text":"s"})")}})});
    Response response = t.send(Interaction{QStringLiteral("note it")});
    EXPECT_EQ(response.intent, "note");
    ASSERT_EQ(t.history().size(), 3);
    EXPECT_EQ(t.history()[1].tool->name, "note");

    QStringList statuses;
    const auto collect = [&statuses](const QString& s) { statuses.append(s); };
    struct Case {
        const char* args;
        const char* status; // "" for none
        const char* text;
    };
    const Case cases[] = {
        {R"({"query":"weather in Oslo"})", "Searching the web for 'weather in Oslo'...", "No search results available"},
        {R"({"query":"x","small_talk":""})", "", "No search results available"},
        {R"({"small_talk":"Looking"})", nullptr, "Invalid web search tool call"},
        {R"({"query":7})", nullptr, "Invalid web search tool call"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        statuses.clear();
        t.server.enqueue(
            {200, toolReply(providerKinds[0], {{"speak", J(R"({"text":"s"})")}, {"web_search", J(c.args)}})});
        // The environment is shared by all the cases and the history keeps growing, so the check
        // is on the difference and not on a fixed size.
        const qsizetype before = t.history().size();
        response = t.send(Interaction{QStringLiteral("look it up")}, collect);
        EXPECT_EQ(response, (Response{"error", c.text, std::nullopt, 0, "error"}));
        // A null status expects no callback at all; any other value, even an empty string, expects
        // exactly one. The two rows without a usable query must fail before a status is sent.
        EXPECT_EQ(statuses, c.status ? QStringList{c.status} : QStringList{});
        EXPECT_EQ(t.history().size(), before + 1); // only the request is recorded
    }
}

// An empty optional means the arguments cannot be used, which differs from an empty text: write
// with "" is a valid result, speak with 42 is not.
TEST(ToolResultText, ArgumentsOfTheWrongKind) {
    const auto text = [](const char* name, const char* args) {
        return CloudChatRequest::toolResultText(name, JsonValue::parse(args));
    };
    EXPECT_EQ(text("speak", R"({"text":42})"), std::nullopt);
    EXPECT_EQ(text("speak", "{}"), std::nullopt);
    EXPECT_EQ(text("write", R"({"text":""})"), std::optional<QString>(""));
    // An empty title adds no front matter, so the code comes back unchanged. The create_ form of
    // the name is accepted alongside the short one.
    EXPECT_EQ(text("create_diagram", R"({"diagramCode":"graph LR","title":""})"), std::optional<QString>("graph LR"));
    EXPECT_EQ(text("diagram", R"({"title":"T"})"), std::nullopt);
    // The data must be a JSON object. An array is refused, and so is a string that merely contains
    // JSON. The fields inside are not checked, as the quiz case shows with {"a":1}.
    EXPECT_EQ(text("flashcards", R"({"flashcard_data":[1]})"), std::nullopt);
    EXPECT_EQ(text("create_flashcards", R"({"flashcard_data":"{\"topic\":\"x\"}"})"), std::nullopt);
    EXPECT_EQ(text("create_quiz", R"({"quiz_data":{"a":1}})"), std::optional<QString>(R"({"a":1})"));
    EXPECT_EQ(text("unknown", R"({"text":"x"})"), std::nullopt);
    // Contact fields of the wrong kind fall back to empty values instead of failing the call. One
    // number among the phone strings empties the whole list, so "1" is lost too.
    EXPECT_EQ(nlohmann::json::parse(
                  text("contact", R"({"phoneNumbers":["1",2],"emails":"a@b","firstName":3})")->toStdString()),
              nlohmann::json::parse(R"({"firstName":"","lastName":"","phoneNumbers":[],"emails":[],"company":"",
                                        "jobTitle":"","notes":""})"));
    EXPECT_EQ(nlohmann::json::parse(text("add_note", "{}")->toStdString()),
              nlohmann::json::parse(R"({"content":"","title":"Note from Vantiro","source":""})"));
}
