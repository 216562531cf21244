#include "platform/HttpClient.h"
#include "LoopbackServer.h"
#include "RunTask.h"

#include "VantiroVersion.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <optional>
#include <set>

#include <gtest/gtest.h>

using namespace testsupport;
using namespace std::chrono_literals;

TEST(HttpClient, SendsMethodHeadersAndBodyAndReturnsTheAnswer) {
    LoopbackServer server;
    server.enqueue({200, R"({"ok":true})", "application/json", {{"X-Reply", "yes"}}});
    QtHttpClient client;
    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(server.url("/v1/things?b=2&a=1"));
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer k"}};
    request.body = R"({"x":1})";

    const HttpResponse response = runTask(client.send(request));

    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, QByteArray(R"({"ok":true})"));
    EXPECT_EQ(response.header("x-reply"), QByteArray("yes"));
    const RecordedRequest seen = server.lastRequest();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/v1/things");
    ASSERT_EQ(seen.query.size(), 2u);
    EXPECT_EQ(seen.query[0], (std::pair<std::string, std::string>{"b", "2"}));
    EXPECT_EQ(seen.header("Authorization"), "Bearer k");
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    EXPECT_EQ(seen.body, R"({"x":1})");
}

// Every request names the program and its version, unless the caller names another agent.
TEST(HttpClient, NamesTheProgramAndItsVersion) {
    LoopbackServer server;
    QtHttpClient client;
    const struct {
        HttpHeaders headers;
        std::string agent;
    } cases[] = {{{}, "Vantiro/" VANTIRO_VERSION}, {{{"User-Agent", "Caller/2"}}, "Caller/2"}};
    for (const auto& c : cases) {
        server.enqueue({200, "ok", "text/plain"});
        HttpRequest request;
        request.url = QUrl(server.url("/agent"));
        request.headers = c.headers;
        runTask(client.send(request));
        const RecordedRequest seen = server.lastRequest();
        EXPECT_EQ(seen.header("User-Agent"), c.agent);
        int agents = 0;
        for (const auto& [name, value] : seen.headers)
            agents += QByteArray::fromStdString(name).compare("user-agent", Qt::CaseInsensitive) == 0;
        EXPECT_EQ(agents, 1);
    }
}

TEST(HttpClient, ErrorStatusesAreAnswersNotFailures) {
    for (int status : {401, 500}) {
        LoopbackServer server;
        server.enqueue({status, R"({"error":"nope"})"});
        QtHttpClient client;
        HttpRequest request;
        request.url = QUrl(server.url("/x"));
        const HttpResponse response = runTask(client.send(request));
        EXPECT_EQ(response.status, status);
        EXPECT_EQ(response.body, QByteArray(R"({"error":"nope"})"));
    }
}

TEST(HttpClient, TimeOutThrowsTimedOut) {
    LoopbackServer server;
    server.enqueue({200, "{}", "application/json", {}, 1500ms});
    QtHttpClient client;
    HttpRequest request;
    request.url = QUrl(server.url("/slow?key=secret-value"));
    request.timeout = 200ms;
    try {
        runTask(client.send(request));
        FAIL() << "expected a time-out";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpError::Kind::timedOut);
        EXPECT_EQ(e.message(), QStringLiteral("The request timed out."));
    }
}

TEST(HttpClient, RefusedConnectionCarriesNoAddressOrQuery) {
    // A port that was free a moment ago and has no listener now.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();

    QtHttpClient client;
    HttpRequest request;
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/search?key=secret-value").arg(port));
    try {
        runTask(client.send(request));
        FAIL() << "expected a connection failure";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpError::Kind::cannotConnect);
        EXPECT_FALSE(e.message().contains(QStringLiteral("secret-value")));
        EXPECT_FALSE(e.message().contains(QStringLiteral("127.0.0.1")));
        EXPECT_FALSE(QString::fromUtf8(e.what()).contains(QStringLiteral("key=")));
    }
}

TEST(HttpClient, ConnectionLostInTheMiddleOfTheBodyIsATransportFailure) {
    // Promises 100 bytes, sends 5 and hangs up: the reply is incomplete, not an answer.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server] {
        QTcpSocket* socket = server.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            socket->readAll();
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100\r\n\r\nshort");
            socket->flush();
            socket->disconnectFromHost();
        });
    });

    QtHttpClient client;
    HttpRequest request;
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/cut?key=secret-value").arg(server.serverPort()));
    try {
        const HttpResponse response = runTask(client.send(request));
        FAIL() << "a cut-off body came back as status " << response.status << " with " << response.body.toStdString();
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpError::Kind::connectionLost);
        EXPECT_EQ(e.message(), QStringLiteral("The network connection was lost."));
    }
}

TEST(HttpClient, BodyPastTheLimitIsCutOffAndMarked) {
    LoopbackServer server;
    const std::string big(4 * 1024 * 1024, 'x');
    server.enqueue({200, big, "text/html"});
    server.enqueue({200, "small", "text/html"});
    QtHttpClient client;
    HttpRequest request;
    request.url = QUrl(server.url("/page"));
    request.maximumBodySize = 1000;

    const HttpResponse cut = runTask(client.send(request));
    EXPECT_EQ(cut.status, 200);
    EXPECT_TRUE(cut.bodyTruncated);
    EXPECT_EQ(cut.body.size(), 1001);

    const HttpResponse whole = runTask(client.send(request));
    EXPECT_FALSE(whole.bodyTruncated);
    EXPECT_EQ(whole.body, QByteArray("small"));
}

namespace {
// One request sent through both ways of sending: its answer, or the redirect refusal it met.
struct Sent {
    std::optional<HttpResponse> response;
    std::optional<HttpError> error;
};

Sent sendBothWays(QtHttpClient& client, const HttpRequest& request, bool streamed) {
    try {
        if (!streamed)
            return {runTask(client.send(request)), std::nullopt};
        QByteArray body;
        HttpResponse head = runTask(client.sendStreamed(
            request, [](const HttpResponse&) { return true; }, [&body](const QByteArray& piece) { body += piece; }));
        head.body = body;
        return {head, std::nullopt};
    } catch (const HttpError& e) {
        return {std::nullopt, e};
    }
}
} // namespace

// A key goes only where the user sent it: a redirect to another origin is refused before anything
// is re-sent, whatever header or query carries the key; a request without one may follow it.
TEST(HttpClient, RedirectsFollowTheRequestsRule) {
    LoopbackServer first;
    LoopbackServer sameHostOtherPort;
    LoopbackServer otherHost("127.0.0.2");
    const struct Case {
        const char* name;
        HttpHeaders headers;
        QString query;
        HttpRedirects rule;
        LoopbackServer* target;
        bool followed;
    } cases[] = {
        {"bearer key, other host",
         {{"Authorization", "Bearer sk-secret"}},
         {},
         HttpRedirects::sameOrigin,
         &otherHost,
         false},
        {"x-api-key, other port",
         {{"x-api-key", "sk-ant-secret"}},
         {},
         HttpRedirects::sameOrigin,
         &sameHostOtherPort,
         false},
        {"xi-api-key, other host", {{"xi-api-key", "el-secret"}}, {}, HttpRedirects::sameOrigin, &otherHost, false},
        {"x-goog-api-key, other host",
         {{"x-goog-api-key", "g-secret"}},
         {},
         HttpRedirects::sameOrigin,
         &otherHost,
         false},
        {"key in the query, rule says any host",
         {},
         QStringLiteral("?key=g-secret"),
         HttpRedirects::anyHostNoDowngrade,
         &otherHost,
         false},
        {"bearer key, rule says any host",
         {{"Authorization", "Bearer sk-secret"}},
         {},
         HttpRedirects::anyHostNoDowngrade,
         &otherHost,
         false},
        {"no key, default rule", {}, {}, HttpRedirects::sameOrigin, &otherHost, false},
        {"no key, any host", {}, {}, HttpRedirects::anyHostNoDowngrade, &otherHost, true},
        {"bearer key, same origin",
         {{"Authorization", "Bearer sk-secret"}},
         {},
         HttpRedirects::sameOrigin,
         &first,
         true},
    };
    for (LoopbackServer* server : {&first, &sameHostOtherPort, &otherHost})
        server->setDefaultReply({200, "landed", "text/plain"});
    QtHttpClient client;
    for (const bool streamed : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (streamed ? ", streamed" : ", whole"));
            const size_t before = c.target->requestCount();
            const std::string landing = c.target->url(QStringLiteral("/landed")).toStdString();
            first.enqueue({307, "moved", "text/plain", {{"Location", landing}}});
            HttpRequest request;
            request.method = "POST";
            request.url = QUrl(first.url(QStringLiteral("/v1/chat/completions") + c.query));
            request.headers = c.headers;
            request.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
            request.body = R"({"model":"m"})";
            request.redirects = c.rule;

            const Sent sent = sendBothWays(client, request, streamed);

            if (c.followed) {
                ASSERT_TRUE(sent.response) << sent.error->message().toStdString();
                EXPECT_EQ(sent.response->status, 200);
                EXPECT_EQ(sent.response->body, QByteArray("landed"));
                ASSERT_EQ(c.target->requestCount(), before + (c.target == &first ? 2 : 1));
                EXPECT_EQ(c.target->lastRequest().path, "/landed");
                EXPECT_EQ(c.target->lastRequest().body, R"({"model":"m"})");
            } else {
                ASSERT_TRUE(sent.error) << "the redirect was followed";
                EXPECT_EQ(sent.error->kind(), HttpError::Kind::redirectRefused);
                EXPECT_FALSE(sent.error->message().contains(QStringLiteral("127.0.0")));
                EXPECT_FALSE(sent.error->message().contains(QStringLiteral("secret")));
                EXPECT_EQ(c.target->requestCount(), before) << "the request reached the other origin";
            }
        }
    }
}

// Where a redirect may lead, by rule; what a loopback server cannot serve (https) is checked here.
TEST(HttpClient, RedirectRefusalByRule) {
    const struct {
        const char* from;
        const char* to;
        HttpRedirects rule;
        bool allowed;
    } cases[] = {
        {"https://api.example.com/v1/a", "https://api.example.com/v1/b", HttpRedirects::sameOrigin, true},
        {"https://api.example.com/v1/a", "https://API.example.com:443/v1/b", HttpRedirects::sameOrigin, true},
        {"https://api.example.com/v1/a", "https://other.example.com/v1/a", HttpRedirects::sameOrigin, false},
        {"https://api.example.com/v1/a", "https://api.example.com:8443/v1/a", HttpRedirects::sameOrigin, false},
        {"https://api.example.com/v1/a", "http://api.example.com/v1/a", HttpRedirects::sameOrigin, false},
        {"http://127.0.0.1:8080/me", "http://example.com/me", HttpRedirects::sameOrigin, false},
        {"https://example.com/page", "http://example.com/page", HttpRedirects::anyHostNoDowngrade, false},
        {"https://example.com/page", "https://cdn.example.net/page", HttpRedirects::anyHostNoDowngrade, true},
        {"http://example.com/page", "https://example.com/page", HttpRedirects::anyHostNoDowngrade, true},
        {"http://example.com/page", "file:///etc/passwd", HttpRedirects::anyHostNoDowngrade, false},
        {"http://example.com/page", "ftp://example.com/page", HttpRedirects::anyHostNoDowngrade, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        EXPECT_EQ(redirectRefusal(QUrl(QString::fromLatin1(c.from)), QUrl(QString::fromLatin1(c.to)), c.rule).isEmpty(),
                  c.allowed);
    }
}

// A request that keeps being sent on fails once it has followed its limit of redirects.
TEST(HttpClient, RedirectsEndAtTheLimit) {
    LoopbackServer server;
    // /start -> /hop1 -> /hop2 -> an answer.
    server.setHandler([](const RecordedRequest& r) {
        if (r.path == "/start")
            return CannedReply{302, "", "text/plain", {{"Location", "/hop1"}}};
        if (r.path == "/hop1")
            return CannedReply{302, "", "text/plain", {{"Location", "/hop2"}}};
        return CannedReply{200, "end", "text/plain"};
    });
    QtHttpClient client;
    for (const int limit : {2, 1, 0}) {
        SCOPED_TRACE(limit);
        const size_t before = server.requestCount();
        HttpRequest request;
        request.url = QUrl(server.url("/start"));
        request.maximumRedirects = limit;
        // Which addresses were asked for. Qt sends a request again on a connection the server has
        // closed, so an address may appear twice; never one past the limit.
        const auto asked = [&] {
            std::set<std::string> paths;
            const auto all = server.requests();
            for (size_t i = before; i < all.size(); ++i)
                paths.insert(all[i].path);
            return paths;
        };
        if (limit == 2) {
            const HttpResponse response = runTask(client.send(request));
            EXPECT_EQ(response.status, 200);
            EXPECT_EQ(response.body, QByteArray("end"));
            EXPECT_EQ(asked(), (std::set<std::string>{"/start", "/hop1", "/hop2"}));
            continue;
        }
        try {
            const HttpResponse response = runTask(client.send(request));
            FAIL() << "the redirects went on to " << response.status;
        } catch (const HttpError& e) {
            EXPECT_EQ(e.kind(), HttpError::Kind::redirectRefused);
            EXPECT_EQ(e.message(), QStringLiteral("The server redirected the request too many times, and the "
                                                  "redirects were not followed."));
        }
        const std::set<std::string> expected =
            limit == 1 ? std::set<std::string>{"/start", "/hop1"} : std::set<std::string>{"/start"};
        EXPECT_EQ(asked(), expected);
    }
    EXPECT_EQ(HttpRequest{}.maximumRedirects, 5);
}
