#include "LoopbackServer.h"
#include "RunTask.h"

#include "VTDocs/URLFetcher.h"
#include "VTDocs/VTDocs.h"
#include "platform/HttpClient.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// The connection closes after each answer, so the server stops without waiting out a keep-alive.
CannedReply reply(int status, std::string body, std::string contentType = "text/html",
                  std::vector<std::pair<std::string, std::string>> headers = {},
                  std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    headers.emplace_back("Connection", "close");
    return {status, std::move(body), std::move(contentType), std::move(headers), delay};
}

// Streams one large answer on 127.0.0.1 as the socket drains.
class StreamingServer : public QObject {
public:
    // Listening without a port lets the system choose a free one, which url() then reports. The
    // server has no thread of its own: it answers only while the event loop of the thread that
    // made it runs.
    explicit StreamingServer(qint64 bodySize) : m_size(bodySize) {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/big.html").arg(m_server.serverPort())); }

private:
    void serve(QTcpSocket* socket) {
        // The counter is 0 until the answer begins, and afterwards one more than the number of
        // body bytes queued. The extra one lets the handler below tell "header written, no body
        // yet" from "nothing written". The closures share it, and it is freed when the socket
        // disconnects.
        auto* sent = new qint64(0);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, sent] {
            m_request += socket->readAll();
            // A request may arrive in pieces, so nothing is sent before the blank line that ends
            // its header; once the answer has begun, further input is ignored.
            if (!m_request.contains("\r\n\r\n") || *sent > 0)
                return;
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                          QByteArray::number(m_size) + "\r\n\r\n");
            *sent = 1;
        });
        // The next piece is queued when the socket's buffer has run empty, so no more than 1 MiB
        // waits there however large the body is. The drained header starts the first piece. A body
        // of 2,621,440 bytes goes out as two pieces of 1,048,576 and one of 524,288.
        connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket, sent] {
            if (socket->bytesToWrite() > 0)
                return;
            const qint64 body = *sent - 1;
            if (body >= m_size) {
                socket->disconnectFromHost();
                return;
            }
            const qint64 chunk = qMin<qint64>(1024 * 1024, m_size - body);
            socket->write(QByteArray(chunk, 'x'));
            *sent += chunk;
        });
        // This runs inside one of the socket's own signals, so the socket is deleted later from
        // the event loop and not at once.
        connect(socket, &QTcpSocket::disconnected, socket, [socket, sent] {
            delete sent;
            socket->deleteLater();
        });
    }

    QTcpServer m_server;
    qint64 m_size;
    QByteArray m_request;
};

// A fetch that succeeds throws here, and an exception of another type passes through, so a caller
// never goes on with an error that did not happen.
URLFetcherError fetchError(QCoro::Task<QString> task) {
    try {
        runTask(std::move(task));
    } catch (const URLFetcherError& e) {
        return e;
    }
    throw std::logic_error("the fetch did not fail with URLFetcherError");
}

// The cause is stored as an exception pointer, and rethrowing it is the way to get its type back.
// The error must carry a cause, since rethrowing a null pointer is undefined. A cause that is not
// an HTTP error counts as "other".
HttpError::Kind underlyingHttpKind(const URLFetcherError& e) {
    try {
        std::rethrow_exception(e.underlying());
    } catch (const HttpError& http) {
        return http.kind();
    } catch (...) {
    }
    return HttpError::Kind::other;
}

// Stands in for the HTML converter: the page's bytes come back as one paragraph.
class EchoHTMLConverter : public DocumentConverter {
public:
    bool canConvert(FileType fileType) const override { return fileType == FileType::html; }
    // The facade is expected to download the page and pass on its bytes; throwing here exposes any
    // path that hands over the address instead.
    QCoro::Task<DocumentStructure> convert(QUrl, ConversionOptions) override {
        throw std::logic_error("web pages arrive as bytes");
    }
    QCoro::Task<DocumentStructure> convert(QByteArray data, FileType fileType, ConversionOptions) override {
        received = data;
        receivedType = fileType;
        co_return DocumentStructure({{DocumentStructure::ElementType::paragraph(), QString::fromUtf8(data)}}, {});
    }
    // This stays empty until a conversion runs, which lets a test show that a failed fetch did not
    // reach the converter.
    QByteArray received;
    FileType receivedType = FileType::unknown;
};

class WebDocs : public VTDocs {
public:
    WebDocs() : VTDocs(ConversionOptions::defaults(), WithoutDefaultConverters{}) {
        registerConverter(std::static_pointer_cast<DocumentConverter>(html));
    }
    std::shared_ptr<EchoHTMLConverter> html = std::make_shared<EchoHTMLConverter>();
};

} // namespace

TEST(URLFetcher, FetchesThePageWithOnePlainGet) {
    LoopbackServer server;
    server.enqueue(reply(200, "<html><body><p>Grüße</p></body></html>", "text/html; charset=utf-8"));
    const QString page = runTask(URLFetcher::fetchHTML(QUrl(server.url("/docs/page.html?x=1"))));
    EXPECT_EQ(page, QStringLiteral("<html><body><p>Grüße</p></body></html>"));
    ASSERT_EQ(server.requestCount(), 1u);
    const RecordedRequest seen = server.lastRequest();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.target, "/docs/page.html?x=1");
    EXPECT_TRUE(seen.body.empty());
}

TEST(URLFetcher, OnlyStatusesFrom200To299Succeed) {
    for (int status : {200, 204, 299}) {
        LoopbackServer server;
        // HTTP allows no body with status 204, so that answer is empty, and an empty page has to
        // count as success too.
        server.enqueue(reply(status, status == 204 ? "" : "ok", "text/html"));
        EXPECT_NO_THROW(runTask(URLFetcher::fetchHTML(QUrl(server.url("/s"))))) << status;
    }
    // The 300 answer names no new location, so there is nothing to follow and it is reported as a
    // status like the errors.
    for (int status : {300, 404, 500}) {
        LoopbackServer server;
        server.enqueue(reply(status, "<p>nope</p>", "text/html"));
        const URLFetcherError e = fetchError(URLFetcher::fetchHTML(QUrl(server.url("/s"))));
        EXPECT_EQ(e.kind(), URLFetcherError::Kind::invalidStatusCode) << status;
        EXPECT_EQ(e.statusCode(), status);
        EXPECT_EQ(e.localizedDescription(), QStringLiteral("The server answered with HTTP status %1.").arg(status));
    }
}

TEST(URLFetcher, FollowsRedirects) {
    LoopbackServer server;
    // The answer depends on the path and not on the order of requests, so the second request gets
    // the page only if it really went to the new address.
    server.setHandler([](const RecordedRequest& r) -> CannedReply {
        if (r.path == "/old")
            return reply(302, "", "text/html", {{"Location", "/new"}});
        return reply(200, "<p>moved here</p>");
    });
    EXPECT_EQ(runTask(URLFetcher::fetchHTML(QUrl(server.url("/old")))), QStringLiteral("<p>moved here</p>"));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path, "/new");
}

TEST(URLFetcher, BodiesThatAreNotUTF8OrTooLargeFail) {
    LoopbackServer server;
    // A lone E9 byte is "é" in the declared character set but invalid in UTF-8. The declaration is
    // not used to decode the page, so the fetch reports that it has no data.
    server.enqueue(reply(200, "caf\xE9", "text/html; charset=iso-8859-1"));
    EXPECT_EQ(fetchError(URLFetcher::fetchHTML(QUrl(server.url("/latin1")))).kind(), URLFetcherError::Kind::noData);

    server.enqueue(reply(200, std::string(5000, 'a'), "text/html"));
    URLFetcher::Limits small;
    // The body of 5,000 bytes is above this limit, and the message names the limit in force, not
    // the size of the page.
    small.maximumBodySize = 4096;
    const URLFetcherError e = fetchError(URLFetcher::fetchHTML(QUrl(server.url("/big")), &HttpClient::shared(), small));
    EXPECT_EQ(e.kind(), URLFetcherError::Kind::networkError);
    EXPECT_EQ(e.localizedDescription(), QStringLiteral("The page is larger than 4096 bytes."));

    // The default cap holds for the plain form too.
    StreamingServer huge(URLFetcher::Limits{}.maximumBodySize + 1);
    EXPECT_EQ(fetchError(URLFetcher::fetchHTML(huge.url())).localizedDescription(),
              QStringLiteral("The page is larger than 32 MB."));
    // A body of exactly the maximum is accepted, so the limit is inclusive; one byte more was
    // refused above. The body is all ASCII, so the number of characters equals the number of
    // bytes.
    StreamingServer justFits(URLFetcher::Limits{}.maximumBodySize);
    EXPECT_EQ(runTask(URLFetcher::fetchHTML(justFits.url())).size(), URLFetcher::Limits{}.maximumBodySize);
}

TEST(URLFetcher, TransportFailuresAreNetworkErrors) {
    LoopbackServer server;
    server.enqueue(reply(200, "<p>late</p>", "text/html", {}, 1500ms));
    URLFetcher::Limits quick;
    // The reply comes after 1,500 ms, well past this limit, so the timeout wins even on a slow
    // machine.
    quick.transferTimeout = 200ms;
    const URLFetcherError slow =
        fetchError(URLFetcher::fetchHTML(QUrl(server.url("/slow")), &HttpClient::shared(), quick));
    EXPECT_EQ(slow.kind(), URLFetcherError::Kind::networkError);
    EXPECT_EQ(underlyingHttpKind(slow), HttpError::Kind::timedOut);
    EXPECT_EQ(slow.localizedDescription(), QStringLiteral("The request timed out."));

    // Listening briefly and closing again yields a port that was free a moment ago, so a
    // connection to it is refused at once instead of timing out.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    const URLFetcherError refused =
        fetchError(URLFetcher::fetchHTML(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port))));
    EXPECT_EQ(refused.kind(), URLFetcherError::Kind::networkError);
    EXPECT_EQ(underlyingHttpKind(refused), HttpError::Kind::cannotConnect);
}

TEST(URLFetcher, OnlyWebAddressesAreLoaded) {
    // These addresses are well formed but not of a web scheme, and give a different error from the
    // texts below, which cannot be read as an address at all.
    for (const char* address : {"file:///etc/hostname", "ftp://127.0.0.1/x", "data:text/html,<p>x</p>"}) {
        EXPECT_EQ(fetchError(URLFetcher::fetchHTML(QUrl(QString::fromLatin1(address)))).kind(),
                  URLFetcherError::Kind::invalidResponse)
            << address;
    }
    for (const char* text : {"", "http://exa mple.test/", "http://[::1/"}) {
        EXPECT_EQ(fetchError(URLFetcher::fetchHTML(QString::fromLatin1(text))).kind(),
                  URLFetcherError::Kind::invalidURL)
            << text;
    }
    LoopbackServer server;
    server.enqueue(reply(200, "<p>by text</p>", "text/html"));
    EXPECT_EQ(runTask(URLFetcher::fetchHTML(server.url("/t"))), QStringLiteral("<p>by text</p>"));
}

namespace {
// Loopback connections to `port` whose client end is still open: any state but TIME_WAIT (06)
// and CLOSE (07), which no socket holds any more.
int openConnectionsTo(int port) {
    QFile table(QStringLiteral("/proc/net/tcp"));
    // A count of -1 cannot be taken for "no connections left", so a caller waiting for zero fails
    // if the table cannot be read.
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    int open = 0;
    const QList<QByteArray> lines = table.readAll().split('\n');
    // The first row holds the column titles. The piece after the final line break has too few
    // fields and is skipped below.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        if (fields.size() < 4)
            continue;
        bool ok = false;
        // The third field is the remote address with its port in hexadecimal: "0100007F:1F90"
        // gives 8080. Matching the remote side counts the client's end of a connection and leaves
        // out the server's own end.
        const int remotePort = fields[2].mid(fields[2].indexOf(':') + 1).toInt(&ok, 16);
        const int state = fields[3].toInt(nullptr, 16);
        if (ok && remotePort == port && state != 0x06 && state != 0x07)
            ++open;
    }
    return open;
}
} // namespace

TEST(URLFetcher, AStopRequestEndsTheWaitAtOnce) {
    LoopbackServer server;
    server.enqueue(reply(200, "<p>too late</p>", "text/html", {}, 1500ms));
    std::stop_source stop;
    // The stop comes while the fetch is waiting, after its start and long before the reply at
    // 1,500 ms.
    QTimer::singleShot(100ms, [&stop] { stop.request_stop(); });
    // A wait for the reply would end in its text, not in a cancellation.
    const URLFetcherError e = fetchError(URLFetcher::fetchHTML(QUrl(server.url("/slow")), stop.get_token()));
    EXPECT_EQ(e.kind(), URLFetcherError::Kind::networkError);
    EXPECT_EQ(underlyingHttpKind(e), HttpError::Kind::cancelled);

    // Stopped before it starts: nothing is loaded.
    LoopbackServer idle;
    std::stop_source early;
    early.request_stop();
    EXPECT_EQ(underlyingHttpKind(fetchError(URLFetcher::fetchHTML(QUrl(idle.url("/x")), early.get_token()))),
              HttpError::Kind::cancelled);
    // The request count shows that a token stopped beforehand prevents the connection itself, not
    // just the use of its answer.
    EXPECT_EQ(idle.requestCount(), 0u);

    // A stop that is never requested changes nothing.
    server.enqueue(reply(200, "<p>fine</p>", "text/html"));
    std::stop_source unused;
    EXPECT_EQ(runTask(URLFetcher::fetchHTML(QUrl(server.url("/ok")), unused.get_token())),
              QStringLiteral("<p>fine</p>"));
    // The abandoned transfer still ends on its own, once the late reply has come (the leak check
    // would see it in flight otherwise).
    EXPECT_TRUE(testsupport::waitUntil([&] { return openConnectionsTo(server.port()) == 0; }, 10s));
}

TEST(VTDocsWeb, ThePageReachesTheHTMLConverterAsBytes) {
    LoopbackServer server;
    // The declared type is plain text and the path ends in .txt, yet the HTML converter must be
    // chosen: neither of them decides for web pages.
    server.enqueue(reply(200, "Just plain words, not HTML at all.", "text/plain"));
    WebDocs docs;
    EXPECT_EQ(runTask(docs.convertWebPage(QUrl(server.url("/notes.txt")))),
              QStringLiteral("Just plain words, not HTML at all.\n\n\n"));
    EXPECT_EQ(docs.html->received, QByteArray("Just plain words, not HTML at all."));
    EXPECT_EQ(docs.html->receivedType, FileType::html);
}

TEST(VTDocsWeb, FetchErrorsPassThroughUnwrapped) {
    LoopbackServer server;
    server.enqueue(reply(404, "<p>missing</p>", "text/html"));
    WebDocs docs;
    // Both error types are caught apart, so that a fetch error wrapped as a conversion error gives
    // its own failure message. Reaching the line after the call is a failure as well.
    try {
        runTask(docs.convertWebPage(QUrl(server.url("/gone"))));
        FAIL() << "expected a fetch error";
    } catch (const VTDocsError&) {
        FAIL() << "fetch errors must not become conversion errors";
    } catch (const URLFetcherError& e) {
        EXPECT_EQ(e.kind(), URLFetcherError::Kind::invalidStatusCode);
        EXPECT_EQ(e.statusCode(), 404);
    }
    EXPECT_TRUE(docs.html->received.isEmpty());
}
