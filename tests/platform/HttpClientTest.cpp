#include "LoopbackServer.h"
#include "RunTask.h"
#include "platform/HttpClient.h"

#include "VantiroVersion.h"

#include <QTcpServer>
#include <QTcpSocket>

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
        FAIL() << "a cut-off body came back as status " << response.status << " with "
               << response.body.toStdString();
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
