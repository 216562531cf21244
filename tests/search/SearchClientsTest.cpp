/*
 * Runs the Tavily, Brave and Google search clients against an HTTP server on the loopback
 * interface and checks both directions: the request that goes out and the value or error that
 * comes back. A typical test queues a reply, builds a client on the server's base address, runs
 * the search to its end with runTask and then reads the recorded request. The reply has to be
 * queued before the search runs, because the exchange is over when runTask returns. Failures
 * reported by a client itself arrive as SearchClientError and are read through failureText, while
 * connection failures arrive as HttpError and are caught separately.
 */
#include "LoopbackServer.h"
#include "RunTask.h"
#include "platform/HttpClient.h"
#include "providers/BraveAPIClient.h"
#include "providers/GoogleSearchAPIClient.h"
#include "providers/TavilyAPIClient.h"

#include <QTcpServer>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace testsupport;
using Pair = std::pair<std::string, std::string>;
using nlohmann::json;

namespace {

// Replies as the services write them (trimmed to a few hits).
const char* kTavilyReply = R"({
  "query": "rust & go",
  "follow_up_questions": null,
  "answer": "Rust and Go are both compiled languages.",
  "images": [],
  "results": [
    {"url": "https://go.dev/", "title": "The Go Programming Language",
     "content": "Go is an open source programming language.", "score": 0.98, "raw_content": null},
    {"url": "https://www.rust-lang.org/", "title": "Rust Programming Language",
     "content": "A language empowering everyone.", "score": 0.91, "raw_content": null,
     "published_date": "2024-05-01"}
  ],
  "response_time": 1.42
})";

// The first description holds markup and an entity, and its URL an escaped ampersand, because both
// are expected to come through undecoded. The second hit leaves out page_age, language and
// profile, so the reply also shows that a hit decodes without them.
const char* kBraveReply = R"({
  "type": "search",
  "query": {"original": "cats & dogs", "show_strict_warning": false, "is_navigational": false},
  "mixed": {"type": "mixed", "main": [{"type": "web", "index": 0, "all": false}]},
  "web": {
    "type": "search",
    "results": [
      {"title": "Cats and Dogs - Wikipedia", "url": "https://en.wikipedia.org/wiki/Cats_%26_Dogs",
       "is_source_local": false, "is_source_both": false,
       "description": "<strong>Cats</strong> &amp; <strong>Dogs</strong> is a 2001 film.",
       "page_age": "2024-01-02T00:00:00", "language": "en", "family_friendly": true,
       "profile": {"name": "Wikipedia", "url": "https://en.wikipedia.org/"}},
      {"title": "Living with cats and dogs", "url": "https://example.org/pets",
       "description": "How to keep both.", "family_friendly": true}
    ],
    "family_friendly": true
  }
})";

// totalResults is text while count and startIndex are numbers, and the decoder holds to that
// difference. The nextPage entry starts at 6, which is startIndex 1 plus count 5.
const char* kGoogleReply = R"({
  "kind": "customsearch#search",
  "url": {"type": "application/json", "template": "https://www.googleapis.com/customsearch/v1?q={searchTerms}"},
  "queries": {
    "request": [{"title": "Google Custom Search - rust & go", "totalResults": "1240000", "searchTerms": "rust & go",
                 "count": 5, "startIndex": 1, "inputEncoding": "utf8", "outputEncoding": "utf8", "safe": "off",
                 "cx": "engine"}],
    "nextPage": [{"title": "Google Custom Search - rust & go", "totalResults": "1240000", "searchTerms": "rust & go",
                  "count": 5, "startIndex": 6, "inputEncoding": "utf8", "outputEncoding": "utf8", "safe": "off",
                  "cx": "engine"}]
  },
  "context": {"title": "Web"},
  "searchInformation": {"searchTime": 0.31, "formattedSearchTime": "0.31", "totalResults": "1240000",
                        "formattedTotalResults": "1,240,000"},
  "items": [
    {"kind": "customsearch#result", "title": "Rust vs Go", "htmlTitle": "<b>Rust</b> vs <b>Go</b>",
     "link": "https://example.com/rust-vs-go", "displayLink": "example.com",
     "snippet": "A comparison of two languages.", "htmlSnippet": "A comparison", "formattedUrl": "https://example.com/"}
  ]
})";

// Gives an address that refuses connections: the system picks a free port, the probe lets go of
// it, and the number is kept. The port must be read before close(), since a closed server reports
// port 0. The port is free for others afterwards, so the address is meant for immediate use.
QString refusedBase() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

// A loopback service with its own HTTP client, declared after the server so that the client (and
// its kept-alive connection) goes first and the server stops at once.
struct Service {
    LoopbackServer server;
    QtHttpClient http;
    QString base() const { return server.baseUrl(); }
};

// Runs the task and gives the message of the SearchClientError it throws. A task that ends
// normally gives a fixed text instead, so a comparison with an expected message fails with a
// readable value. Exceptions of other types are not caught here and fail the test.
template <typename Task> QString failureText(Task task) {
    try {
        runTask(std::move(task));
    } catch (const SearchClientError& e) {
        return e.message();
    }
    return QStringLiteral("<no failure>");
}

} // namespace

// --- Tavily ---

TEST(TavilyAPIClient, PostsTheSearchWithTheKeyInTheBodyAndDecodesTheReply) {
    Service s;
    s.server.enqueue({200, kTavilyReply});
    // The characters + / = would change under URL escaping, so finding them unchanged in the body
    // shows that the key is written as plain JSON text.
    const TavilyAPIClient client(QStringLiteral("tvly-key+/="), s.base(), s.http);

    // The blanks around the query are sent untrimmed. The reply's own query field holds the text
    // without them, because it is the service's echo and not a copy of the argument.
    const TavilySearchResponse reply = runTask(client.search(QStringLiteral("  rust & go  "), 5));

    const RecordedRequest seen = s.server.lastRequest();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/search");
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    EXPECT_FALSE(seen.hasHeader("Authorization"));
    // Both sides are parsed before the comparison, so spacing and member order do not matter, but
    // an additional or absent member still fails.
    EXPECT_EQ(json::parse(seen.body), json::parse(R"({"api_key": "tvly-key+/=", "query": "  rust & go  ",
        "search_depth": "basic", "include_answer": true, "include_images": false, "include_raw_content": false,
        "max_results": 5})"));

    EXPECT_EQ(reply.answer, QStringLiteral("Rust and Go are both compiled languages."));
    EXPECT_EQ(reply.query, QStringLiteral("rust & go"));
    EXPECT_EQ(reply.responseTime, 1.42);
    // An empty images array decodes to a list that is present and empty, whereas a null
    // follow_up_questions decodes to no value. A null raw_content follows the same rule.
    EXPECT_EQ(reply.images, QStringList());
    EXPECT_FALSE(reply.followUpQuestions.has_value());
    // ASSERT ends the test on a wrong size, which keeps the indexing below within the list.
    ASSERT_EQ(reply.results.size(), 2);
    EXPECT_EQ(reply.results[0].title, QStringLiteral("The Go Programming Language"));
    EXPECT_EQ(reply.results[0].url, QStringLiteral("https://go.dev/"));
    EXPECT_EQ(reply.results[0].content, QStringLiteral("Go is an open source programming language."));
    EXPECT_EQ(reply.results[0].score, 0.98);
    EXPECT_FALSE(reply.results[0].rawContent.has_value());
    // published_date is absent from the first hit and present in the second, so both outcomes are
    // covered.
    EXPECT_FALSE(reply.results[0].publishedDate.has_value());
    EXPECT_EQ(reply.results[1].publishedDate, QStringLiteral("2024-05-01"));
}

TEST(TavilyAPIClient, ReplyWithOnlyAnEmptyResultListHasNothingElse) {
    Service s;
    s.server.enqueue({200, R"({"results": []})"});
    const TavilySearchResponse reply = runTask(TavilyAPIClient(QStringLiteral("k"), s.base(), s.http).search({}, 3));
    EXPECT_TRUE(reply.results.isEmpty());
    // A field without a value converts to false, so one chain shows that none of the five was
    // filled in.
    EXPECT_FALSE(reply.answer || reply.query || reply.responseTime || reply.images || reply.followUpQuestions);
    // An empty query is not held back by the client: it goes out as empty text, together with the
    // caller's limit of 3.
    EXPECT_EQ(json::parse(s.server.lastRequest().body)["query"], "");
    EXPECT_EQ(json::parse(s.server.lastRequest().body)["max_results"], 3);
}

TEST(TavilyAPIClient, ResponseTimeWrittenAsTextStillReads) {
    Service s;
    // The time is the text "1.67" here and the number 1.42 in the full reply; both forms must end
    // up in the same numeric field.
    s.server.enqueue({200, R"({"results": [], "response_time": "1.67"})"});
    const TavilySearchResponse reply = runTask(TavilyAPIClient(QStringLiteral("k"), s.base(), s.http).search({}, 5));
    EXPECT_EQ(reply.responseTime, 1.67);
}

TEST(TavilyAPIClient, MalformedRepliesFailToDecode) {
    // In turn: no results list, a hit without content and score, an image given as an object, a
    // top-level array, and text that is not JSON. The first four are valid JSON of the wrong
    // shape, yet they give the same kind of message as the last.
    for (const char* body : {R"({"answer": "x"})", R"({"results": [{"title": "t", "url": "u"}]})",
                             R"({"results": [], "images": [{"url": "x"}]})", R"([])", "not json"}) {
        // A new server for each body keeps queued replies and recorded requests from reaching the
        // next case.
        Service s;
        s.server.enqueue({200, body});
        const QString text = failureText(TavilyAPIClient(QStringLiteral("k"), s.base(), s.http).search({}, 5));
        // Comparing the prefix alone leaves the wording of the individual decoding error open.
        EXPECT_TRUE(text.startsWith(QStringLiteral("Failed to decode Tavily response: ")))
            << body << " -> " << text.toStdString();
    }
}

// --- Brave ---

TEST(BraveAPIClient, SendsTheWholeQueryAsOneEscapedValueWithTheTokenHeader) {
    Service s;
    s.server.enqueue({200, kBraveReply});
    const BraveAPIClient client(QStringLiteral("BSA-token/+="), s.base(), s.http);

    // The query is made of characters that mean something in a URL: & would begin a second
    // parameter, # would begin the fragment, and + can be read as a blank.
    const BraveSearchResponse reply = runTask(client.search(QStringLiteral("cats & dogs + c# = 100%?")));

    const RecordedRequest seen = s.server.lastRequest();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.path, "/res/v1/web/search");
    // A blank becomes %20, & becomes %26, + becomes %2B, # becomes %23, = becomes %3D, % becomes
    // %25 and ? becomes %3F.
    EXPECT_EQ(seen.target, "/res/v1/web/search?q=cats%20%26%20dogs%20%2B%20c%23%20%3D%20100%25%3F");
    // The decoded view must give back a single pair with the original text, which shows that the
    // escaping is neither missing nor applied twice.
    EXPECT_EQ(seen.query, (std::vector<Pair>{{"q", "cats & dogs + c# = 100%?"}}));
    // Header values are not URL-escaped, so the token has to arrive with its + / = unchanged.
    EXPECT_EQ(seen.header("X-Subscription-Token"), "BSA-token/+=");
    EXPECT_FALSE(seen.hasHeader("Authorization"));
    EXPECT_FALSE(seen.hasHeader("Content-Type"));
    EXPECT_TRUE(seen.body.empty());

    // The web part and the list inside it are optional separately, so both are checked before
    // anything is dereferenced.
    ASSERT_TRUE(reply.web && reply.web->results);
    ASSERT_EQ(reply.web->results->size(), 2);
    EXPECT_EQ(reply.web->results->at(0).title, QStringLiteral("Cats and Dogs - Wikipedia"));
    EXPECT_EQ(reply.web->results->at(0).url, QStringLiteral("https://en.wikipedia.org/wiki/Cats_%26_Dogs"));
    // Markup and entity stay as received, because the client decodes the JSON and nothing beyond
    // it. Code that shows the description as plain text has to convert it.
    EXPECT_EQ(reply.web->results->at(0).description,
              QStringLiteral("<strong>Cats</strong> &amp; <strong>Dogs</strong> is a 2001 film."));
    EXPECT_EQ(reply.web->results->at(1).description, QStringLiteral("How to keep both."));
}

// Keeps three states apart for the caller: no web part, a web part without a list, and a list
// without hits. A null web part counts as a missing one.
TEST(BraveAPIClient, MissingWebPartMissingListAndEmptyListStayApart) {
    struct Case {
        const char* body;
        bool hasWeb;
        bool hasResults;
    };
    for (const Case& c : {Case{R"({"type": "search"})", false, false}, Case{R"({"web": {}})", true, false},
                          Case{R"({"web": {"results": []}})", true, true}, Case{R"({"web": null})", false, false}}) {
        Service s;
        s.server.enqueue({200, c.body});
        const BraveSearchResponse reply = runTask(BraveAPIClient(QStringLiteral("k"), s.base(), s.http).search({}));
        EXPECT_EQ(reply.web.has_value(), c.hasWeb) << c.body;
        // The && keeps results from being read when web is absent; the left side is then false,
        // which is the expected value for those cases.
        EXPECT_EQ(reply.web && reply.web->results.has_value(), c.hasResults) << c.body;
        if (c.hasResults) {
            EXPECT_TRUE(reply.web->results->isEmpty());
        }
    }
}

TEST(BraveAPIClient, ResultWithoutDescriptionFailsToDecode) {
    Service s;
    // The hit has a title and a URL but no description. One incomplete hit fails the whole reply
    // instead of being dropped from the list.
    s.server.enqueue({200, R"({"web": {"results": [{"title": "t", "url": "https://x"}]}})"});
    const QString text = failureText(BraveAPIClient(QStringLiteral("k"), s.base(), s.http).search(QStringLiteral("q")));
    EXPECT_TRUE(text.startsWith(QStringLiteral("Failed to decode Brave Search response: "))) << text.toStdString();
}

TEST(BraveAPIClient, UnusableBaseAddressIsAnInvalidURL) {
    // No server is needed, because the address is rejected with a fixed message. It comes as a
    // SearchClientError, unlike a refused connection, which comes as an HttpError.
    EXPECT_EQ(failureText(BraveAPIClient(QStringLiteral("k"), QStringLiteral("not an address")).search({})),
              QStringLiteral("Invalid URL for Brave Search API"));
}

// --- Google ---

TEST(GoogleSearchAPIClient, SendsFourParametersInOrderAndDecodesTheReply) {
    Service s;
    s.server.enqueue({200, kGoogleReply});
    // Both values need escaping in a URL: + / = in the key and the colon in the engine identifier.
    const GoogleSearchAPIClient client(QStringLiteral("AIza+key/="), QStringLiteral("0123:abc_de"), s.base(), s.http);

    const GoogleSearchResponse reply = runTask(client.search(QStringLiteral("rust & go"), 5));

    const RecordedRequest seen = s.server.lastRequest();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.path, "/customsearch/v1");
    // Comparing the raw target fixes the order key, cx, q, num. In the key, + becomes %2B, /
    // becomes %2F and = becomes %3D; in cx the colon becomes %3A while the underscore stays.
    EXPECT_EQ(seen.target, "/customsearch/v1?key=AIza%2Bkey%2F%3D&cx=0123%3Aabc_de&q=rust%20%26%20go&num=5");
    EXPECT_EQ(seen.query,
              (std::vector<Pair>{{"key", "AIza+key/="}, {"cx", "0123:abc_de"}, {"q", "rust & go"}, {"num", "5"}}));
    // The key already travels as a URL parameter, so no header may repeat it, neither the common
    // one nor the one used for Brave.
    EXPECT_FALSE(seen.hasHeader("Authorization"));
    EXPECT_FALSE(seen.hasHeader("X-Subscription-Token"));
    EXPECT_TRUE(seen.body.empty());

    ASSERT_TRUE(reply.items);
    ASSERT_EQ(reply.items->size(), 1);
    EXPECT_EQ(reply.items->at(0).title, QStringLiteral("Rust vs Go"));
    EXPECT_EQ(reply.items->at(0).link, QStringLiteral("https://example.com/rust-vs-go"));
    EXPECT_EQ(reply.items->at(0).displayLink, QStringLiteral("example.com"));
    EXPECT_EQ(reply.items->at(0).snippet, QStringLiteral("A comparison of two languages."));
    // queries, request and nextPage can each be absent, so all three are checked before their
    // first entries are read.
    ASSERT_TRUE(reply.queries && reply.queries->request && reply.queries->nextPage);
    EXPECT_EQ(reply.queries->request->at(0).totalResults, QStringLiteral("1240000"));
    EXPECT_EQ(reply.queries->nextPage->at(0).startIndex, 6);
}

TEST(GoogleSearchAPIClient, NoItemsAndEmptyItemsStayApart) {
    // A missing list gives no value and an empty one gives an empty list. The third body carries
    // query details and a total of "0" but no items, and it still gives no value: the list is not
    // derived from the total.
    for (const auto& [body, hasItems] : {std::pair{R"({})", false}, std::pair{R"({"items": []})", true},
                                         std::pair{R"({"kind": "customsearch#search", "queries": {"request":
                                             [{"title": "t", "totalResults": "0", "searchTerms": "zzqx",
                                               "count": 5, "startIndex": 1}]}})",
                                                   false}}) {
        Service s;
        s.server.enqueue({200, body});
        // The second argument is an empty engine identifier, which does not stop the search from
        // being sent.
        const GoogleSearchResponse reply =
            runTask(GoogleSearchAPIClient(QStringLiteral("k"), {}, s.base(), s.http).search(QStringLiteral("q"), 5));
        EXPECT_EQ(reply.items.has_value(), hasItems) << body;
        if (hasItems) {
            EXPECT_TRUE(reply.items->isEmpty());
        }
    }
}

TEST(GoogleSearchAPIClient, IncompleteItemOrQueryPageFailsToDecode) {
    // In turn: an item without displayLink, a page without startIndex, totalResults as a number
    // instead of text, and numbers that do not fit an integer field, 1e300 and 1.5. The last three
    // have a valid empty items list, so it is the queries part that makes them fail.
    for (
        const char* body :
        {R"({"items": [{"title": "t", "link": "l", "snippet": "s"}]})",
         R"({"items": [], "queries": {"request": [{"title": "t", "totalResults": "1", "searchTerms": "q", "count": 1}]}})",
         R"({"items": [], "queries": {"request": [{"title": "t", "totalResults": 1, "searchTerms": "q", "count": 1,
              "startIndex": 1}]}})",
         R"({"items": [], "queries": {"request": [{"title": "t", "totalResults": "1", "searchTerms": "q",
              "count": 1e300, "startIndex": 1.5}]}})"}) {
        Service s;
        s.server.enqueue({200, body});
        const QString text = failureText(
            GoogleSearchAPIClient(QStringLiteral("k"), {}, s.base(), s.http).search(QStringLiteral("q"), 5));
        EXPECT_TRUE(text.startsWith(QStringLiteral("Failed to decode Google Search response: ")))
            << body << " -> " << text.toStdString();
    }
}

TEST(GoogleSearchAPIClient, EmptyEngineIdentifierIsSentAndTheRefusalIsTheServiceAnswer) {
    Service s;
    s.server.enqueue({400, R"({"error": {"code": 400, "message": "Request contains an invalid argument."}})"});
    const QString text =
        failureText(GoogleSearchAPIClient(QStringLiteral("k"), {}, s.base(), s.http).search(QStringLiteral("q"), 5));
    // The message is built from the status and the service name; the explanation in the reply body
    // is not passed on.
    EXPECT_EQ(text, QStringLiteral("HTTP error 400 from Google Custom Search API"));
    // Index 1 is the second parameter. cx is sent with an empty value and not left out, so the
    // parameter order stays the same.
    EXPECT_EQ(s.server.lastRequest().query[1], (Pair{"cx", ""}));
    EXPECT_EQ(GoogleSearchAPIClient::defaultSearchEngineId(), QString());
}

// --- shared behaviour ---

TEST(SearchClients, StatusOtherThan200IsAnHttpErrorWithoutTheKey) {
    const QString key = QStringLiteral("secret-key-123");
    // 201 is treated as an error too: success means exactly 200, not the whole 2xx range.
    for (int status : {401, 429, 500, 201, 403}) {
        Service s;
        // A default reply serves all three requests of this round. Its body repeats the key, so
        // the exact comparisons below also show that no body text gets into the messages.
        s.server.setDefaultReply({status, R"({"error": "secret-key-123 rejected"})"});
        const QString tavily = failureText(TavilyAPIClient(key, s.base(), s.http).search(QStringLiteral("q"), 5));
        const QString brave = failureText(BraveAPIClient(key, s.base(), s.http).search(QStringLiteral("q")));
        const QString google =
            failureText(GoogleSearchAPIClient(key, {}, s.base(), s.http).search(QStringLiteral("q"), 5));
        EXPECT_EQ(tavily, QStringLiteral("HTTP error %1 from Tavily API").arg(status));
        EXPECT_EQ(brave, QStringLiteral("HTTP error %1 from Brave Search API").arg(status));
        EXPECT_EQ(google, QStringLiteral("HTTP error %1 from Google Custom Search API").arg(status));
    }
}

TEST(SearchClients, TransportFailurePassesThroughUnchangedAndCarriesNoKey) {
    const QString base = refusedBase();
    const QString key = QStringLiteral("secret-key-123");
    // The lambda is generic because the three searches give tasks with different result types.
    auto expectTransport = [&](auto task) {
        try {
            runTask(std::move(task));
            // Reached when the search succeeds although nothing listens at the address. Without
            // it, a run that throws nothing would pass unnoticed.
            ADD_FAILURE() << "expected a transport failure";
        } catch (const HttpError& e) {
            // The clients do not wrap this error in a SearchClientError, so their callers have to
            // handle both types.
            EXPECT_EQ(e.kind(), HttpError::Kind::cannotConnect);
            // Google's key is part of the request URL, so a message that quoted the full address
            // would contain it.
            EXPECT_FALSE(e.message().contains(key));
        }
    };
    expectTransport(TavilyAPIClient(key, base).search(QStringLiteral("q"), 5));
    expectTransport(BraveAPIClient(key, base).search(QStringLiteral("q")));
    expectTransport(GoogleSearchAPIClient(key, {}, base).search(QStringLiteral("q"), 5));
}
