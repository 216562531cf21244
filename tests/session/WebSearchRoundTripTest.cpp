/*
 * Runs whole chat turns in which the model asks for a web search, with loopback servers playing
 * the model provider and the search services. A test queues canned replies, then sends a request;
 * the first model reply triggers one search, and its results or error text go into the prompt of a
 * second model call. The recorded requests, the response, the stored history, the status messages
 * and the console output are then compared with exact expectations. Replies must be queued before
 * sending, because the turn consumes them in order while it runs.
 */
#include "ConsoleCapture.h"
#include "QtPrinters.h"
#include "TurnTestSupport.h"

#include "session/ContextEmbedder.h"

#include <QTcpServer>

using namespace turntest;
using namespace testsupport;

namespace {

// The values differ per service, so a comparison shows which key was used and a plain substring
// search finds a leaked one.
const QString tavilyKey = QStringLiteral("tvly-SECRET-tavily-1111");
const QString braveKey = QStringLiteral("BSA-SECRET-brave-2222");
const QString googleKey = QStringLiteral("AIza-SECRET-google-3333");
const QString engineId = QStringLiteral("017576662512468239146:omuauf_lfve");

// The response time and the scores have no counterpart in the expected text below. One score is
// null, so decoding has to get past a null there.
const char* const tavilyReply = R"({
  "query": "rust & go",
  "answer": "Both are systems languages.",
  "response_time": 1.2,
  "results": [
    {"title": "Rust", "url": "https://www.rust-lang.org/", "content": "A language empowering everyone.", "score": 0.9},
    {"title": "Go", "url": "https://go.dev/", "content": "Build simple, secure, scalable systems.", "score": null}
  ]
})";

// Results are numbered from 1, their details are indented by three spaces, and a blank line
// follows each result, the last one too. That final blank line counts, since the prompts are
// compared exactly.
const QString tavilyText = QStringLiteral("Search results for 'rust & go':\n"
                                          "\n"
                                          "Summary: Both are systems languages.\n"
                                          "\n"
                                          "Sources:\n"
                                          "1. Rust\n"
                                          "   A language empowering everyone.\n"
                                          "   URL: https://www.rust-lang.org/\n"
                                          "\n"
                                          "2. Go\n"
                                          "   Build simple, secure, scalable systems.\n"
                                          "   URL: https://go.dev/\n"
                                          "\n");

// The search keys never leave the search request that needs them.
void expectNoSearchKey(const QString& text) {
    // The engine identifier is not in this list; only the three keys are treated as secret.
    for (const QString& key : {tavilyKey, braveKey, googleKey})
        EXPECT_FALSE(text.contains(key)) << text.toStdString();
}

// A turn whose model provider and search services are two loopback servers.
class SearchTurn : public TurnEnvironment {
public:
    // An empty searchBase selects the fixture's own search server; any other value replaces it for
    // all three services. As the services share one address, only the request path tells which of
    // them was called. The members are constructed before this body runs, so searchServer already
    // has an address here.
    explicit SearchTurn(const QString& searchBase = {}) {
        const QString model = server.baseUrl();
        const QString search = searchBase.isEmpty() ? searchServer.baseUrl() : searchBase;
        turn = std::make_unique<CloudChatRequest>(
            settings, store, *tools, ProviderEndpoints{model, model, model, search, search, search}, client);
    }

    // Plays a turn of two model calls: the first reply calls web_search, the second is rerunReply.
    // The search server's reply has to be queued by the caller beforehand. The leak checks at the
    // end run for each turn made this way, but not for tests that call send() directly.
    Response search(const ProviderKind& kind, const JsonValue& callArguments, CannedReply rerunReply,
                    const QString& said = QStringLiteral("rust & go")) {
        server.enqueue({200, toolReply(kind, {{"web_search", callArguments}})});
        server.enqueue(std::move(rerunReply));
        const Response response = send(Interaction{said}, [this](const QString& s) { statuses.append(s); });
        expectNoSearchKey(console.text());
        expectNoSearchKey(response.text);
        // Only requests to the model server are scanned. Those to the search server must carry the
        // key, so they are left out.
        for (const RecordedRequest& r : server.requests())
            expectNoSearchKey(QString::fromStdString(r.target + "\n" + r.body));
        return response;
    }

    // The user prompt the rerun sends: the request with the results text filled in.
    static QString promptWith(const QString& said, const QString& results) {
        // Uses the production prompt builder, so expectations follow its template. The text in
        // said must equal the one sent, or the comparison fails.
        Interaction interaction{said};
        interaction.search = results;
        return ContextEmbedder::userPrompt(interaction);
    }

    // Fits a body with a messages list whose last entry has plain string content, as OpenAI
    // requests without an image do. Gemini bodies use contents instead.
    QString rerunUserText() const {
        const auto body = JsonValue::parse(server.lastRequest().body);
        return qstr(body["messages"].back()["content"]);
    }

    LoopbackServer searchServer;
    ConsoleCapture console;
    // Filled by the callback in search(); a direct send() without a callback leaves it empty.
    QStringList statuses;
};

// The names of the tools a request offers, in each provider's own format.
QStringList toolNames(const ProviderKind& kind, const JsonValue& body) {
    // Stays empty when the request offers no tools, so callers can compare lists without a special
    // case.
    QStringList names;
    const std::string setting = kind.setting;
    if (!body.contains("tools"))
        return names;
    // Gemini wraps all declarations in the first tools entry, while the others list one tool per
    // entry. OpenAI in turn nests the name one level deeper, under function.
    const JsonValue& list = setting == "gemini" ? body["tools"][0]["function_declarations"] : body["tools"];
    for (const JsonValue& tool : list)
        names.append(qstr(setting == "openai" ? tool["function"]["name"] : tool["name"]));
    return names;
}

// The parameter is an index into providerKinds.
class RoundTrip : public ::testing::TestWithParam<int> {};

} // namespace

TEST_P(RoundTrip, ResultsGoBackToTheModelWithoutTheSearchTool) {
    const ProviderKind& kind = providerKinds[GetParam()];
    const std::string setting = kind.setting;
    SearchTurn t;
    t.select(kind);
    // Two keys are set so that the order of preference decides, not the mere presence of a key.
    t.tools->setAPIKey(tavilyKey, SearchProvider::tavily);
    t.tools->setAPIKey(braveKey, SearchProvider::brave);
    t.searchServer.enqueue({200, tavilyReply});

    const Response response =
        t.search(kind, J(R"({"query":"rust & go"})"), {200, textReply(kind, "Rust is older than it looks.")});

    // The 15 comes from the second reply alone. A tool reply in that place yields 120 in
    // TheRerunAnswerDecidesTheResponse, so the first call, itself a tool reply, is not added in.
    EXPECT_EQ(response, (Response{"write", "Rust is older than it looks.", std::nullopt, 15, "completed"}));
    // The call has no small_talk argument, so the status is built from the query. With small_talk
    // present, that text is shown instead, as the next test checks.
    EXPECT_EQ(t.statuses, QStringList{"Searching the web for 'rust & go'..."});

    // Tavily, the first service with a key, was asked once with the query.
    ASSERT_EQ(t.searchServer.requestCount(), 1u);
    const RecordedRequest search = t.searchServer.lastRequest();
    EXPECT_EQ(search.method, "POST");
    EXPECT_EQ(search.path, "/search");
    // Both sides are parsed, so field order and spacing don't matter. For Tavily the key travels
    // in the body.
    EXPECT_EQ(JsonValue::parse(search.body),
              J(R"({"api_key":"tvly-SECRET-tavily-1111","query":"rust & go","search_depth":"basic",
                    "include_answer":true,"include_images":false,"include_raw_content":false,"max_results":5})"));

    // Must stop the test on failure, because both requests are indexed below.
    ASSERT_EQ(t.server.requestCount(), 2u);
    const auto requests = t.server.requests();
    const JsonValue first = JsonValue::parse(requests[0].body);
    const JsonValue rerun = JsonValue::parse(requests[1].body);
    EXPECT_EQ(requests[1].path, kind.path);
    // Derived from the first request, so the tool list can grow without a change here. The
    // assertion on "search" keeps the comparison meaningful: without it, a tool that was never
    // offered would pass as removed.
    QStringList expectedTools = toolNames(kind, first);
    ASSERT_TRUE(expectedTools.contains("search"));
    expectedTools.removeAll("search");
    EXPECT_EQ(toolNames(kind, rerun), expectedTools);

    // Exactly one message: the request with the results; the first exchange is gone.
    QString system = t.turn->systemPrompt();
    const QString prompt = SearchTurn::promptWith("rust & go", tavilyText);
    // The expected prompt comes from production code, so this pins the place of the results
    // literally; otherwise a template that dropped them would still compare equal.
    ASSERT_TRUE(prompt.contains("search results: " + tavilyText + "\n---"));
    // The system prompt travels differently per provider: as the first message for OpenAI, as a
    // top-level field for Anthropic, and as system_instruction for Gemini.
    if (setting == "openai") {
        EXPECT_EQ(rerun["messages"], (JsonValue::array({{{"role", "system"}, {"content", utf8(system)}},
                                                        {{"role", "user"}, {"content", utf8(prompt)}}})));
    } else if (setting == "anthropic") {
        // Only the Anthropic rerun gets this notice after its system prompt; the other two
        // branches compare with the bare prompt.
        system += CloudChatRequest::searchCompletedNotice;
        EXPECT_TRUE(
            qstr(rerun["system"]).endsWith("DO NOT call web_search again - it is not available and not needed."));
        EXPECT_FALSE(qstr(first["system"]).contains("IMPORTANT"));
        EXPECT_EQ(qstr(rerun["system"]), system);
        EXPECT_EQ(rerun["messages"], (JsonValue::array({{{"role", "user"}, {"content", utf8(prompt)}}})));
    } else {
        EXPECT_EQ(rerun["system_instruction"]["parts"][0]["text"], utf8(system));
        EXPECT_EQ(rerun["contents"], (JsonValue::array({{{"role", "user"}, {"parts", {{{"text", utf8(prompt)}}}}}})));
    }
    // Comparing with the constant can't reveal a change to the constant itself. The fixed length,
    // with the literal ending checked above, does so for most edits.
    EXPECT_EQ(CloudChatRequest::searchCompletedNotice.size(), 316);

    // The history keeps the request with the results filled in and the final answer; the tool call
    // that led to the search leaves no entry.
    const QList<ChatMessage> history = t.history();
    ASSERT_EQ(history.size(), 2);
    EXPECT_EQ(history[0].text, prompt);
    EXPECT_EQ(history[1].role, "assistant");
    EXPECT_EQ(history[1].text, "Rust is older than it looks.");
}

// The end of the range is excluded, so the indexes are 0, 1 and 2.
INSTANTIATE_TEST_SUITE_P(EachProvider, RoundTrip, ::testing::Range(0, 3),
                         [](const ::testing::TestParamInfo<int>& tested) {
                             // Becomes part of the test name, so it must be unique and consist of
                             // letters, digits or underscores.
                             return providerKinds[tested.param].setting;
                         });

TEST(WebSearch, FirstServiceWithAKeyAnswersAndShapesTheResultsText) {
    struct Case {
        const char* name;
        // The four flags say what is configured before the turn. The path below names the expected
        // service and also selects which request checks apply.
        bool tavily, brave, google, engine;
        CannedReply reply;
        const char* path;
        QString results;
    };
    // Shared by the successful cases; error texts replace it entirely.
    const QString header = QStringLiteral("Search results for 'rust & go':\n\n");
    // Missing and empty differ. For Brave, {"web":{}} gives the header plus "No results found.",
    // but an empty results list gives the header alone. For Tavily, an empty answer still prints a
    // "Summary: " line while a missing one prints none, and missing results are a decoding error.
    const Case cases[] = {
        {"tavily answer, no results",
         true,
         true,
         true,
         true,
         {200, R"({"answer":"","results":[]})"},
         "/search",
         header + "Summary: \n\nSources:\n"},
        {"tavily, no answer",
         true,
         false,
         false,
         false,
         {200, R"({"results":[{"title":"T","url":"https://t.example/","content":"c"}]})"},
         "/search",
         header + "Sources:\n1. T\n   c\n   URL: https://t.example/\n\n"},
        {"brave before google",
         false,
         true,
         true,
         true,
         {200, R"({"type":"search","web":{"type":"search","results":[
            {"title":"Rust","url":"https://www.rust-lang.org/","description":"Fast.","age":"1 day"},
            {"title":"Go","url":"https://go.dev/","description":"Simple."}]}})"},
         "/res/v1/web/search",
         header +
             "1. Rust\n   Fast.\n   URL: https://www.rust-lang.org/\n\n2. Go\n   Simple.\n   URL: https://go.dev/\n\n"},
        {"brave without web",
         false,
         true,
         false,
         false,
         {200, R"({"type":"search"})"},
         "/res/v1/web/search",
         header + "No results found.\n"},
        {"brave web without results",
         false,
         true,
         false,
         false,
         {200, R"({"web":{}})"},
         "/res/v1/web/search",
         header + "No results found.\n"},
        {"brave empty results",
         false,
         true,
         false,
         false,
         {200, R"({"web":{"results":[]}})"},
         "/res/v1/web/search",
         header},
        {"google",
         false,
         false,
         true,
         true,
         {200, R"({"kind":"customsearch#search","items":[
            {"title":"Go","link":"https://go.dev/","displayLink":"go.dev","snippet":"Build simple systems."}]})"},
         "/customsearch/v1",
         header + "1. Go\n   Build simple systems.\n   URL: https://go.dev/\n\n"},
        {"google without items",
         false,
         false,
         true,
         false,
         {200, R"({"kind":"customsearch#search"})"},
         "/customsearch/v1",
         header + "No results found.\n"},
        {"tavily 401",
         true,
         true,
         true,
         true,
         {401, R"({"detail":{"error":"Unauthorized"}})"},
         "/search",
         "Search error: HTTP error 401 from Tavily API"},
        {"brave 500, google not asked",
         false,
         true,
         true,
         true,
         {500, "{}"},
         "/res/v1/web/search",
         "Search error: HTTP error 500 from Brave Search API"},
        {"google 500",
         false,
         false,
         true,
         true,
         {500, "{}"},
         "/customsearch/v1",
         "Search error: HTTP error 500 from Google Custom Search API"},
        {"tavily unreadable",
         true,
         false,
         false,
         false,
         {200, R"({"answer":"x"})"},
         "/search",
         "Search error: Failed to decode Tavily response: No value for the required key \"results\"."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture per case, so keys, queued replies and request counts don't carry over.
        SearchTurn t;
        t.select(providerKinds[0]);
        if (c.tavily)
            t.tools->setAPIKey(tavilyKey, SearchProvider::tavily);
        if (c.brave)
            t.tools->setAPIKey(braveKey, SearchProvider::brave);
        if (c.google)
            t.tools->setAPIKey(googleKey, SearchProvider::google);
        if (c.engine)
            t.tools->setGoogleSearchEngineID(engineId);
        t.searchServer.enqueue(c.reply);

        const Response response = t.search(providerKinds[0], J(R"({"query":"rust & go","small_talk":"Let me look."})"),
                                           {200, textReply(providerKinds[0], "done")});
        EXPECT_EQ(response.intent, "write");
        EXPECT_EQ(response.text, "done");
        EXPECT_EQ(t.statuses, QStringList{"Let me look."});

        ASSERT_EQ(t.searchServer.requestCount(), 1u); // a failing service is not followed by the next one
        const RecordedRequest search = t.searchServer.lastRequest();
        EXPECT_EQ(search.path, c.path);
        // Tavily has no branch here; its method and body are checked in the round trip test.
        if (std::string(c.path) == "/res/v1/web/search") {
            EXPECT_EQ(search.method, "GET");
            // The key goes in a header, so q is the only parameter. The ampersand must be escaped
            // in the address, or the value would be split in two.
            EXPECT_EQ(search.query, (std::vector<std::pair<std::string, std::string>>{{"q", "rust & go"}}));
            EXPECT_EQ(search.header("X-Subscription-Token"), braveKey.toStdString());
        } else if (std::string(c.path) == "/customsearch/v1") {
            EXPECT_EQ(search.method, "GET");
            // Without a configured identifier the client's default is sent, as in the case "google
            // without items".
            const std::string cx =
                c.engine ? engineId.toStdString() : GoogleSearchAPIClient::defaultSearchEngineId().toStdString();
            // The pairs are compared as a vector, so their order counts too.
            EXPECT_EQ(search.query,
                      (std::vector<std::pair<std::string, std::string>>{
                          {"key", googleKey.toStdString()}, {"cx", cx}, {"q", "rust & go"}, {"num", "5"}}));
        }

        ASSERT_EQ(t.server.requestCount(), 2u);
        // A failed search doesn't fail the turn: its error text takes the place of the results and
        // the model is still called a second time.
        EXPECT_EQ(t.rerunUserText(), SearchTurn::promptWith("rust & go", c.results));
    }
}

TEST(WebSearch, UnreachableServiceIsASearchErrorWithoutTheKey) {
    // A port that was just free and is closed again.
    QTcpServer probe;
    // With no port given, the system picks a free one.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const QString closed = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
    probe.close();
    SearchTurn t(closed);
    t.select(providerKinds[0]);
    t.tools->setAPIKey(googleKey, SearchProvider::google); // the one key that travels in the address
    t.tools->setGoogleSearchEngineID(engineId);
    const Response response =
        t.search(providerKinds[0], J(R"({"query":"rust & go"})"), {200, textReply(providerKinds[0], "offline")});
    EXPECT_EQ(response.text, "offline");
    // An error message that quoted the requested address would reveal the key, so the exact
    // wording matters here.
    EXPECT_EQ(t.rerunUserText(), SearchTurn::promptWith("rust & go", "Search error: Could not connect to the server."));
}

TEST(WebSearch, WithoutAnyKeyNothingIsSearchedAndTheTurnFails) {
    SearchTurn t;
    t.select(providerKinds[1]);
    t.tools->setGoogleSearchEngineID(engineId); // an identifier alone is no key
    // Sent without the search() helper, which would queue a second model reply that this turn
    // never asks for.
    t.server.enqueue({200, toolReply(providerKinds[1], {{"search", J(R"({"query":"news"})")}})});
    const Response response = t.send(Interaction{QStringLiteral("what's new")});
    EXPECT_EQ(response, (Response{"error", "No search results available", std::nullopt, 0, "error"}));
    EXPECT_EQ(t.searchServer.requestCount(), 0u);
    EXPECT_EQ(t.server.requestCount(), 1u);
    ASSERT_EQ(t.history().size(), 1); // the request stays, as the first call left it
    EXPECT_EQ(t.history()[0].role, "user");
}

TEST(WebSearch, TheRerunAnswerDecidesTheResponse) {
    const ProviderKind& openai = providerKinds[0];
    struct Case {
        const char* name;
        CannedReply rerun;
        Response expected;
        // Counts the request plus what the rerun's reply added: 1 means that nothing was added.
        qsizetype historySize;
    };
    // In the first case the model calls the search tool although the rerun doesn't offer it. The
    // turn then completes with empty text instead of searching again.
    const Case cases[] = {
        {"asks to search again",
         {200, toolReply(openai, {{"note", J(R"({"content":"c"})")}, {"web_search", J(R"({"query":"more"})")}})},
         {"write", "", std::nullopt, 120, "completed"},
         2},
        {"answers with a tool",
         {200, toolReply(openai, {{"speak", J(R"({"text":"Rust is fast."})")}, {"note", J(R"({"content":"x"})")}})},
         {"speak", "Rust is fast.", std::nullopt, 120, "completed"},
         3},
        {"fails",
         {500, R"({"error":{"message":"overloaded"}})"},
         {"error", R"(I encountered an error: API error: OpenAI API error 500: {"error":{"message":"overloaded"}})",
          std::nullopt, 0, "error"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SearchTurn t;
        t.select(openai);
        t.tools->setAPIKey(braveKey, SearchProvider::brave);
        t.searchServer.enqueue({200, R"({"web":{"results":[]}})"});
        const Response response = t.search(openai, J(R"({"query":"rust & go"})"), c.rerun);
        EXPECT_EQ(response, c.expected);
        EXPECT_EQ(t.server.requestCount(), 2u); // never a third call
        // Comparing two truth values checks both directions: the banner must appear on failure and
        // must be absent otherwise.
        EXPECT_EQ(t.console.text().contains("=============== ERROR ================"), response.state == "error");
        // The first exchange is gone; what follows the new request is the rerun's answer.
        ASSERT_EQ(t.history().size(), c.historySize);
        // The empty list yields the header alone, which ends in two newlines; the template adds a
        // third before the dashes.
        EXPECT_TRUE(t.history()[0].text.contains("search results: Search results for 'rust & go':\n\n\n---"));
    }
}

TEST(WebSearch, TheRerunCarriesTheImageAsTheFirstCallDid) {
    for (const char* model : {"gpt-4o", "gpt-3.5-turbo"}) {
        SCOPED_TRACE(model);
        const bool vision = QString(model) == "gpt-4o";
        SearchTurn t;
        t.select(providerKinds[0]);
        t.settings.setOpenaiModel(model);
        t.tools->setAPIKey(braveKey, SearchProvider::brave);
        t.searchServer.enqueue({200, R"({"web":{"results":[]}})"});
        // Queued by hand because search() builds its interaction from text only and can't pass an
        // image.
        t.server.enqueue({200, toolReply(providerKinds[0], {{"search", J(R"({"query":"what is this"})")}})});
        t.server.enqueue({200, textReply(providerKinds[0], "A cat.")});
        Interaction interaction{QStringLiteral("what is this")};
        interaction.image = QStringLiteral("data:image/png;base64,iVBORw0KGgo=");
        EXPECT_EQ(t.send(interaction).text, "A cat.");

        const JsonValue user = JsonValue::parse(t.server.lastRequest().body)["messages"].back();
        ASSERT_EQ(t.history().size(), 2);
        // For a model without image support the stored message loses the image too, not just the
        // one sent.
        EXPECT_EQ(t.history()[0].image.has_value(), vision);
        if (vision) {
            // With an image the content is a list whose last part holds it; without one it is a
            // plain string, as the other branch expects.
            EXPECT_EQ(user["content"].back()["image_url"]["url"], "data:image/png;base64,iVBORw0KGgo=");
        } else {
            EXPECT_TRUE(qstr(user["content"]).endsWith(CloudChatRequest::imageNote(model)));
            // The note is announced once, for the first call only.
            EXPECT_EQ(t.console.lines().filter("doesn't support images").size(), 1);
        }
    }
}
