#include "SegmentServer.h"
#include "SpeechTestSupport.h"

using namespace speechtest;
using testsupport::CannedReply;
using testsupport::runTask;

namespace {
CannedReply streamed(std::vector<std::string> pieces, std::chrono::milliseconds pause) {
    CannedReply reply{200, {}, "audio/mpeg"};
    reply.pieces = std::move(pieces);
    reply.piecePause = pause;
    return reply;
}

HttpRequest post(const QString& url) {
    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(url);
    request.body = "{}";
    return request;
}

// A request sent after the ones that must not go out, and answered: once it is, any that did go out
// before it has reached the server too. Returns the server's count without it.
size_t countBeforeMarker(testsupport::LoopbackServer& server, QtHttpClient& client) {
    server.enqueue(CannedReply{200, "marker"});
    const HttpResponse answer = runTask(client.send(post(server.url("/marker"))));
    EXPECT_EQ(answer.body, "marker");
    const auto requests = server.requests();
    EXPECT_FALSE(requests.empty() || requests.back().path != "/marker") << "the marker is the last request";
    return requests.empty() ? 0 : requests.size() - 1;
}

HttpError::Kind failureKind(QCoro::Task<HttpResponse> task) {
    try {
        runTask(std::move(task));
    } catch (const HttpError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no transport failure";
    return HttpError::Kind::other;
}
} // namespace

TEST(HttpStreamedSend, HeadFirstThenThePiecesAsTheyArrive) {
    testsupport::LoopbackServer server;
    CannedReply reply = streamed({"abc", "defg", "hij"}, 80ms);
    reply.headers = {{"X-Request-Id", "r-1"}};
    server.enqueue(reply);
    QtHttpClient client;
    QStringList events;
    const HttpResponse head = runTask(client.sendStreamed(
        post(server.url("/stream")),
        [&](const HttpResponse& h) {
            events.append(QStringLiteral("head %1 %2").arg(h.status).arg(QString::fromUtf8(h.header("x-request-id"))));
            return true;
        },
        [&](const QByteArray& piece) { events.append(QString::fromUtf8(piece)); }));
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.isEmpty());
    // Pieces sent apart in time arrive apart.
    EXPECT_EQ(events, (QStringList{"head 200 r-1", "abc", "defg", "hij"}));
}

TEST(HttpStreamedSend, ADeclinedHeadDropsTheBody) {
    testsupport::LoopbackServer server;
    server.enqueue(CannedReply{401, R"({"detail":{"status":"invalid_api_key","message":"Invalid API key"}})"});
    QtHttpClient client;
    int pieces = 0;
    const HttpResponse head = runTask(client.sendStreamed(
        post(server.url("/stream")), [](const HttpResponse& h) { return h.status == 200; },
        [&](const QByteArray&) { ++pieces; }));
    EXPECT_EQ(head.status, 401);
    EXPECT_EQ(pieces, 0);
}

TEST(HttpStreamedSend, ABodyCutOffAfterTheHeadIsATransportFailure) {
    testsupport::LoopbackServer server;
    CannedReply reply = streamed({"first", "second"}, 20ms);
    reply.cutAfterPieces = true;
    server.enqueue(reply);
    QtHttpClient client;
    QByteArray received;
    const HttpError::Kind kind = failureKind(client.sendStreamed(
        post(server.url("/stream")), [](const HttpResponse&) { return true; },
        [&](const QByteArray& piece) { received += piece; }));
    EXPECT_NE(kind, HttpError::Kind::timedOut);
    EXPECT_TRUE(QByteArray("firstsecond").startsWith(received));
}

TEST(HttpStreamedSend, TheIdleTimeOutTakesThePlaceOfTheTotalOne) {
    testsupport::LoopbackServer server;
    QtHttpClient client;
    // Eight pieces 150 ms apart: 1 s in all, never 400 ms without a byte.
    server.enqueue(streamed(std::vector<std::string>(8, "x"), 150ms));
    HttpRequest steady = post(server.url("/stream"));
    steady.timeout = 300ms;
    steady.idleTimeout = 400ms;
    QByteArray body;
    runTask(client.sendStreamed(
        steady, [](const HttpResponse&) { return true; }, [&](const QByteArray& piece) { body += piece; }));
    EXPECT_EQ(body, "xxxxxxxx");

    // The plain send keeps to it as well.
    server.enqueue(streamed(std::vector<std::string>(8, "y"), 150ms));
    EXPECT_EQ(runTask(client.send(steady)).body, "yyyyyyyy");

    server.enqueue(streamed({"a", "b"}, 900ms));
    HttpRequest stalled = post(server.url("/stream"));
    stalled.idleTimeout = 300ms;
    EXPECT_EQ(failureKind(client.sendStreamed(
                  stalled, [](const HttpResponse&) { return true; }, [](const QByteArray&) {})),
              HttpError::Kind::timedOut);
}

TEST(HttpStreamedSend, AnAbortEndsTheTransferAsCancelled) {
    testsupport::LoopbackServer server;
    server.enqueue(streamed({"a", "b", "c"}, 600ms));
    QtHttpClient client;
    HttpRequest request = post(server.url("/stream"));
    request.abort = std::make_shared<HttpAbort>();
    auto abort = request.abort;
    EXPECT_EQ(failureKind(client.sendStreamed(
                  request, [](const HttpResponse&) { return true; }, [&](const QByteArray&) { abort->abort(); })),
              HttpError::Kind::cancelled);

    // Aborted before it starts: nothing is sent.
    const size_t before = server.requestCount();
    EXPECT_EQ(failureKind(client.send(request)), HttpError::Kind::cancelled);
    EXPECT_EQ(countBeforeMarker(server, client), before);
}

TEST(HttpStreamedSend, RefusesHeaderValuesWithLineBreaksOrNul) {
    testsupport::LoopbackServer server;
    QtHttpClient client;
    for (const QByteArray& value :
         {QByteArray("a\r\nX-Evil: 1"), QByteArray("a\nb"), QByteArray("a\rb"), QByteArray("a\0b", 3)}) {
        HttpRequest request = post(server.url("/stream"));
        request.headers = {{"Accept", "audio/mpeg"}, {"xi-api-key", value}};
        EXPECT_EQ(failureKind(client.sendStreamed(
                      request, [](const HttpResponse&) { return true; }, [](const QByteArray&) {})),
                  HttpError::Kind::other);
    }
    EXPECT_EQ(countBeforeMarker(server, client), 0u);
}

// A server that ends a reply early can send its last data and its close in one segment, and Qt's
// own reply then finishes as if whole. A body is whole only at its terminating chunk, at its
// announced length, or (with neither) at the close: each early end fails every time, each whole
// form is an answer every time.
TEST(HttpStreamedSend, AReplyEndedEarlyInOneSegmentWithTheCloseIsAFailureEveryTime) {
    using Segment = testsupport::SegmentServer::Segment;
    using testsupport::SegmentServer;
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\n";
    const std::string chunkedHead = head + "Transfer-Encoding: chunked\r\n\r\n";
    struct Case {
        const char* name;
        std::vector<Segment> segments;
        bool whole;
    };
    const Case cases[] = {
        {"chunked, closed before the last chunk",
         {{chunkedHead + SegmentServer::chunked({"first"}, false)}, {SegmentServer::chunked({"second"}, false), true}},
         false},
        {"chunked, closed inside a chunk", {{chunkedHead + "b\r\nfirst"}, {"secon", true}}, false},
        {"chunked, closed inside the trailer",
         {{chunkedHead + SegmentServer::chunked({"first"}, false)},
          {SegmentServer::chunked({"second"}, false) + "0\r\n", true}},
         false},
        {"announced length, closed short", {{head + "Content-Length: 11\r\n\r\nfirst"}, {"secon", true}}, false},
        {"chunked, closed with the last chunk",
         {{chunkedHead + SegmentServer::chunked({"first"}, false)}, {SegmentServer::chunked({"second"}, true), true}},
         true},
        {"chunked, with a trailer field",
         {{chunkedHead + SegmentServer::chunked({"first", "second"}, false)}, {"0\r\nX-Check: 1\r\n\r\n", true}},
         true},
        {"announced length, closed at its end", {{head + "Content-Length: 11\r\n\r\nfirst"}, {"second", true}}, true},
        {"neither, ended by the close", {{head + "\r\nfirst"}, {"second", true}}, true},
    };
    QtHttpClient client;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SegmentServer server([&c](const std::string&, const std::string&) { return c.segments; });
        int failures = 0, answers = 0;
        for (int run = 0; run < 50; ++run) {
            QByteArray body;
            try {
                const HttpResponse response = runTask(client.sendStreamed(
                    post(server.url(QStringLiteral("/stream"))), [](const HttpResponse& h) { return h.status == 200; },
                    [&](const QByteArray& piece) { body += piece; }));
                EXPECT_EQ(response.status, 200);
                EXPECT_EQ(body, "firstsecond");
                ++answers;
            } catch (const HttpError& error) {
                EXPECT_EQ(error.kind(), HttpError::Kind::connectionLost);
                EXPECT_TRUE(QByteArray("firstsecond").startsWith(body)) << body.toStdString();
                ++failures;
            }
        }
        EXPECT_EQ(server.requests().size(), 50u);
        EXPECT_EQ(c.whole ? answers : failures, 50);
    }
}

// The plain send measures an uncoded body against its announced length the same way.
TEST(HttpStreamedSend, APlainReplyClosedShortOfItsLengthIsAFailureEveryTime) {
    using testsupport::SegmentServer;
    for (const bool whole : {false, true}) {
        SCOPED_TRACE(whole);
        SegmentServer server([whole](const std::string&, const std::string&) {
            return std::vector<SegmentServer::Segment>{
                {"HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: 11\r\n\r\nfirst"},
                {whole ? "second" : "secon", true}};
        });
        QtHttpClient client;
        int answers = 0;
        for (int run = 0; run < 50; ++run) {
            try {
                EXPECT_EQ(runTask(client.send(post(server.url(QStringLiteral("/plain"))))).body, "firstsecond");
                ++answers;
            } catch (const HttpError& error) {
                EXPECT_EQ(error.kind(), HttpError::Kind::connectionLost);
            }
        }
        EXPECT_EQ(answers, whole ? 50 : 0);
    }
}
