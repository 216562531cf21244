/*
 * Puts the three cloud providers through the same failures and expects the same kinds of error
 * from each. The kinds table holds what differs between them, and the test parameter is an index
 * into it; each test builds its provider from that entry, queues one reply per send on a loopback
 * server and checks the error that comes out. Failures fall into three types: AIError for what the
 * service says, JSONError for a body that does not parse, and HttpError for the connection itself.
 * The two endpoint tests walk the table themselves, since an unusable address needs no server.
 */
#include "ConsoleCapture.h"
#include "ProviderTestSupport.h"

#include "common/AIError.h"
#include "platform/Workers.h"
#include "providers/AnthropicProvider.h"
#include "providers/GeminiProvider.h"
#include "providers/OpenAIProvider.h"

#include <QSemaphore>
#include <QThreadPool>

#include <functional>
#include <memory>

using namespace providertest;
using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// The key given to each provider below. The tests look for this text in errors, answers and
// console output, so it must not occur there for another reason.
const QString secret = QStringLiteral("sk-secret-4242");

// What differs between the providers. errorPrefix ends with a space because the status follows it
// directly, as in "OpenAI API error 500: ". make takes a base address without a path and adds what
// its provider needs.
struct Kind {
    const char* name;
    const char* errorPrefix;
    const char* errorFixture;
    const char* textReply; // a successful reply whose text is %1
    std::function<std::unique_ptr<CloudProviderProtocol>(const QString& base, HttpClient&)> make;
};

// The suite at the end of the file runs indexes 0 to 2, so a new entry is tested by the TEST_P
// cases only once that range is raised. The names become part of test names and may hold only
// letters, digits and underscores.
const Kind kinds[] = {
    {"openai", "OpenAI API error ", "openai-error-500.json",
     R"({"choices":[{"message":{"role":"assistant","content":"%1"}}]})",
     [](const QString& base, HttpClient& c) {
         return std::make_unique<OpenAIProvider>(secret, "gpt-4o", base + "/v1/chat/completions", c);
     }},
    {"anthropic", "Anthropic API error ", "anthropic-error-500.json",
     R"({"content":[{"type":"text","text":"%1"}],"stop_reason":"end_turn"})",
     [](const QString& base, HttpClient& c) {
         return std::make_unique<AnthropicProvider>(secret, "claude-3-5-haiku-20241022", base + "/v1/messages", c);
     }},
    {"gemini", "Gemini API error ", "gemini-error-500.json",
     R"({"candidates":[{"content":{"parts":[{"text":"%1"}],"role":"model"}}]})",
     [](const QString& base, HttpClient& c) {
         // This provider is handed the bare base, where the other two get a full endpoint.
         return std::make_unique<GeminiProvider>(secret, "gemini-1.5-flash", base, c);
     }},
};

// Returns the running task instead of waiting for it, so a caller can look at it before it ends.
// The provider is only referred to and has to outlive the task.
QCoro::Task<ProviderReply> send(CloudProviderProtocol& provider) {
    return provider.sendMessage({user("hello")}, QStringLiteral("system"), {});
}

class ProviderFailures : public ::testing::TestWithParam<int> {
protected:
    const Kind& kind() const { return kinds[GetParam()]; }
    LoopbackServer server;
    ObservingClient client;
};

} // namespace

TEST_P(ProviderFailures, MappedStatusesIgnoreTheBody) {
    // These four statuses have an error kind of their own, and the message is fixed by that kind.
    const std::pair<int, AIError::Case> cases[] = {{401, AIError::Case::invalidAPIKey},
                                                   {402, AIError::Case::insufficientCredits},
                                                   {404, AIError::Case::modelNotFound},
                                                   {429, AIError::Case::rateLimitExceeded}};
    auto provider = kind().make(server.baseUrl(), client);
    for (const auto& [status, expected] : cases) {
        SCOPED_TRACE(status);
        // The body is the same well-formed error object each time, so that its words would show up
        // if the provider read them.
        server.enqueue({status, R"({"error":{"message":"the service's own words","type":"x"}})"});
        const AIError error = expectFailure<AIError>(send(*provider));
        EXPECT_EQ(error.kind(), expected);
        EXPECT_FALSE(error.message().contains("own words"));
    }
}

TEST_P(ProviderFailures, OtherStatusesCarryPrefixStatusAndBody) {
    auto provider = kind().make(server.baseUrl(), client);
    const std::string body = fixture(kind().errorFixture);
    server.enqueue({500, body});
    AIError error = expectFailure<AIError>(send(*provider));
    EXPECT_EQ(error.kind(), AIError::Case::apiError);
    // The outer "API error: " comes from AIError and the rest from the provider, for example "API
    // error: OpenAI API error 500: " and then the body unchanged.
    EXPECT_EQ(error.message(), QStringLiteral("API error: ") + kind().errorPrefix + "500: " + qstr(body));

    // A 201 counts as a failure too, although it is in the 2xx range: its body is reported, not
    // parsed as an answer.
    server.enqueue({201, R"({"created":true})"});
    error = expectFailure<AIError>(send(*provider));
    EXPECT_EQ(error.message(), QStringLiteral("API error: ") + kind().errorPrefix + R"(201: {"created":true})");

    // The bytes 0xFF 0xFE are not valid UTF-8, so the body cannot be shown and "Unknown error"
    // takes its place. The length is 2 bytes plus the 7 of " broken".
    server.enqueue({503, std::string("\xff\xfe broken", 9), "text/plain"});
    error = expectFailure<AIError>(send(*provider));
    EXPECT_EQ(error.message(), QStringLiteral("API error: ") + kind().errorPrefix + "503: Unknown error");

    // A service that echoes the key does not get it into the error text.
    server.enqueue({400, "bad key " + secret.toStdString(), "text/plain"});
    error = expectFailure<AIError>(send(*provider));
    EXPECT_FALSE(error.message().contains(secret));
    EXPECT_EQ(error.message(), QStringLiteral("API error: ") + kind().errorPrefix + "400: bad key [redacted]");
}

TEST_P(ProviderFailures, BadBodiesOfASuccessfulReply) {
    auto provider = kind().make(server.baseUrl(), client);
    // Cut-off JSON, a web page and an empty body all fail in the parser, hence JSONError.
    for (const char* body : {R"({"choices":[{"message":)", "<html>oops</html>", ""}) {
        SCOPED_TRACE(body);
        server.enqueue({200, body});
        const JSONError error = expectFailure<JSONError>(send(*provider));
        EXPECT_EQ(error.kind(), JSONError::Kind::invalidJSON);
    }
    // This one parses, but the top level is an array, so the fault is in the shape and the error
    // is an AIError.
    server.enqueue({200, R"(["not","an","object"])"});
    EXPECT_EQ(expectFailure<AIError>(send(*provider)).kind(), AIError::Case::invalidResponse);

    // An error object is honoured even with status 200. Only its message is used, without the
    // provider's prefix or the status.
    server.enqueue({200, R"({"error":{"message":"Overloaded","type":"overloaded_error"}})"});
    const AIError error = expectFailure<AIError>(send(*provider));
    EXPECT_EQ(error.message(), "API error: Overloaded");
}

// A service that echoes the key, in an error object of a 200 reply, a 4xx body or the answer
// itself, gets it into no error text, console line or answer.
TEST_P(ProviderFailures, AnEchoedKeyIsRedactedWhateverTheStatus) {
    // Starts before the first send, so that what the sends print is captured.
    ConsoleCapture console;
    auto provider = kind().make(server.baseUrl(), client);
    server.enqueue({200, R"({"error":{"message":"key )" + secret.toStdString() + R"( refused","type":"auth"}})"});
    AIError error = expectFailure<AIError>(send(*provider));
    EXPECT_EQ(error.message(), "API error: key [redacted] refused");

    server.enqueue({422, R"({"error":{"message":"bad )" + secret.toStdString() + R"("}})"});
    error = expectFailure<AIError>(send(*provider));
    EXPECT_FALSE(error.message().contains(secret));
    EXPECT_TRUE(error.message().contains("[redacted]"));

    // The key becomes the whole answer: %1 in the reply template is replaced by it, and redaction
    // must leave exactly "[redacted]". This shows that successful answers are filtered as well as
    // errors.
    server.enqueue({200, QString::fromUtf8(kind().textReply).arg(secret).toStdString()});
    const ProviderReply reply = runTask(send(*provider));
    EXPECT_EQ(reply.text, QStringLiteral("[redacted]"));
    EXPECT_FALSE(console.text().contains(secret));
}

TEST_P(ProviderFailures, AnOversizeReplyIsAnErrorAndIsNotHeld) {
    auto provider = kind().make(server.baseUrl(), client);
    // Not a compressible type: the server sends all 50 MB as they are.
    server.enqueue({200, std::string(50 * 1024 * 1024, ' ') + "{}", "application/octet-stream"});
    const AIError error = expectFailure<AIError>(send(*provider));
    EXPECT_EQ(error.message(),
              QStringLiteral("API error: ") + kind().errorPrefix + "200: the reply is larger than 32 MB");
    // The limit, 33,554,432 bytes, has to be part of the request, so that the client can apply it
    // while receiving.
    EXPECT_EQ(client.requestedMaximumBodySize, 32 * 1024 * 1024);
}

TEST_P(ProviderFailures, TimeOutAndRefusedConnectionPassThrough) {
    // The server holds its answer for 2000 ms, well past these 300 ms, so the time-out comes first
    // and the test stays quick.
    client.shortTimeout = 300ms;
    auto provider = kind().make(server.baseUrl(), client);
    server.enqueue({200, "{}", "application/json", {}, 2000ms});
    HttpError error = expectFailure<HttpError>(send(*provider));
    EXPECT_EQ(error.kind(), HttpError::Kind::timedOut);
    // The client remembers the value before replacing it, so the provider's own 60 seconds are
    // still visible.
    EXPECT_EQ(client.requestedTimeout, std::chrono::seconds(60));

    auto refused = kind().make(refusedAddress(), client);
    error = expectFailure<HttpError>(send(*refused));
    EXPECT_EQ(error.kind(), HttpError::Kind::cannotConnect);
    EXPECT_FALSE(error.message().contains(secret));
}

TEST(ProviderEndpoints, AnEndpointThatIsNoAddressIsAnInvalidResponse) {
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        // A new client for each provider, so the zero checked below cannot be left over from, or
        // hidden by, an earlier round.
        ObservingClient client;
        auto provider = kind.make(QStringLiteral("not an address"), client);
        EXPECT_EQ(expectFailure<AIError>(send(*provider)).kind(), AIError::Case::invalidResponse);
        EXPECT_EQ(client.requestedTimeout.count(), 0); // nothing was sent
    }
}

// The body is converted and written on the thread pool, not before the call returns to the main
// thread: while the pool's threads are held, a body that cannot be sent is not known yet; once they
// are let go, its failure comes back unchanged.
TEST(ProviderEndpoints, TheBodyIsBuiltOnThePool) {
    QThreadPool& pool = *workers();
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        // As many holders as the pool has threads, queued before the build (the queue is first in,
        // first out): the build can start only once a holder has been let go.
        QSemaphore release, done;
        // With 8 threads, for example, 8 holders occupy the whole pool and the build waits behind
        // them.
        const int threads = pool.maxThreadCount();
        for (int i = 0; i < threads; ++i)
            pool.start([&release, &done] {
                // Blocks the pool thread until the test lets it go; done then counts the holders
                // that have finished.
                release.acquire();
                done.release();
            });
        ObservingClient client;
        auto provider = kind.make(QStringLiteral("not an address"), client);
        auto sending = send(*provider);
        // This must not be an ASSERT: leaving the test here would keep the holders blocked on
        // semaphores that no longer exist.
        EXPECT_FALSE(sending.isReady()) << "the body was built before the call returned";
        release.release(threads);
        EXPECT_EQ(expectFailure<AIError>(std::move(sending)).kind(), AIError::Case::invalidResponse);
        // The holders refer to this round's semaphores, so the round may end only after all of
        // them have reported.
        done.acquire(threads);
    }
}

// Range leaves out its upper end, giving 0, 1 and 2. The second argument turns the index into a
// name, so a test ends in "/openai" and not "/0".
INSTANTIATE_TEST_SUITE_P(AllProviders, ProviderFailures, ::testing::Range(0, 3),
                         [](const ::testing::TestParamInfo<int>& tested) { return kinds[tested.param].name; });
