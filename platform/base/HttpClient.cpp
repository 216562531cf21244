/*
 * Sends HTTP requests as coroutines in two ways: whole answers go through QNetworkAccessManager,
 * streamed ones through an HTTP/1.1 exchange parsed here on its own socket. Both ways check the
 * headers, fix the redirect rule once and then loop over single exchanges until an answer is no
 * redirect. Failures leave as HttpError, while an HTTP status such as 404 is an ordinary answer.
 * Time-outs come from a timer in each exchange, and aborts through a callback placed in the
 * request's abort handle. The handle holds one callback at a time, so it can serve only one
 * running transfer.
 */
#include "platform/HttpClient.h"

#include <algorithm>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <coroutine>

#include <qcoro/qcoronetworkreply.h>

#include "VantiroVersion.h"

// The first match wins when a name is repeated. An empty result stands for a missing header as
// well as for an empty value, so callers can't tell the two apart.
QByteArray HttpResponse::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// The UTF-8 copy is taken from m_message, not from the moved-from parameter, so m_message has to
// be declared before m_utf8 in the class.
HttpError::HttpError(Kind kind, QString message)
    : m_kind(kind), m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}

HttpError HttpError::fromKind(Kind kind) {
    switch (kind) {
    case Kind::timedOut:
        return {kind, QStringLiteral("The request timed out.")};
    case Kind::cannotConnect:
        return {kind, QStringLiteral("Could not connect to the server.")};
    case Kind::hostNotFound:
        return {kind, QStringLiteral("A server with the specified hostname could not be found.")};
    case Kind::connectionLost:
        return {kind, QStringLiteral("The network connection was lost.")};
    case Kind::secureConnectionFailed:
        return {kind,
                QStringLiteral("An SSL error has occurred and a secure connection to the server cannot be made.")};
    case Kind::cancelled:
        return {kind, QStringLiteral("cancelled")};
    case Kind::redirectRefused:
        return {kind, QStringLiteral("The server redirected the request, and the redirect was not followed.")};
    case Kind::other:
        break;
    }
    return {Kind::other, QStringLiteral("The network request failed.")};
}

namespace {
// Proxy failures are reported as the matching failure of the server itself. NoError ends in the
// default branch: throwIfFailed passes it when a reply finished without any HTTP status.
HttpError::Kind kindOf(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
        return HttpError::Kind::cannotConnect;
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyNotFoundError:
        return HttpError::Kind::hostNotFound;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::ProxyConnectionClosedError:
        return HttpError::Kind::connectionLost;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        return HttpError::Kind::timedOut;
    case QNetworkReply::SslHandshakeFailedError:
        return HttpError::Kind::secureConnectionFailed;
    case QNetworkReply::OperationCanceledError:
        return HttpError::Kind::cancelled;
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
        return HttpError::Kind::redirectRefused;
    default:
        return HttpError::Kind::other;
    }
}
} // namespace

QtHttpClient::QtHttpClient() : m_manager(std::make_unique<QNetworkAccessManager>()) {}
QtHttpClient::~QtHttpClient() = default;

// The flag is set before the callback runs and stays set, so an abort made before any transfer has
// installed a callback is still remembered.
void HttpAbort::abort() {
    m_aborted = true;
    if (m_onAbort) {
        // A copy is called because the callback may clear m_onAbort while it runs:
        // HttpWireExchange::fail() reaches end(), which sets it to nullptr and would destroy the
        // function being executed.
        const auto onAbort = m_onAbort;
        onAbort();
    }
}

// Qt sends a header as given: a line break would add header lines of the caller's data.
void refuseUnsafeHeaderValues(const HttpHeaders& headers) {
    // Names are checked as well as values. One check before the redirect loop is enough, since a
    // redirect only takes headers away and never adds one.
    for (const auto& [name, value] : headers) {
        if (name.contains('\r') || name.contains('\n') || name.contains('\0') || value.contains('\r') ||
            value.contains('\n') || value.contains('\0'))
            throw HttpError(HttpError::Kind::other,
                            QStringLiteral("A request header holds a line break or NUL character; nothing was sent."));
    }
}

// Decides whether redirects are held to the request's own origin. Header names match from the list
// or by a part of the name, so "X-Auth-Token" counts; query names must match whole, so "key"
// counts and "keyword" does not. A match on a harmless name merely makes the redirect rule
// stricter.
bool carriesCredential(const HttpRequest& request) {
    static const QByteArray credentialHeaders[] = {"authorization", "proxy-authorization", "cookie",
                                                   "x-api-key",     "x-goog-api-key",      "xi-api-key"};
    for (const auto& [name, value] : request.headers) {
        const QByteArray lower = name.toLower();
        if (std::find(std::begin(credentialHeaders), std::end(credentialHeaders), lower) !=
                std::end(credentialHeaders) ||
            lower.contains("api-key") || lower.contains("token"))
            return true;
    }
    static const QStringList credentialQueryNames = {QStringLiteral("key"), QStringLiteral("api_key"),
                                                     QStringLiteral("apikey"), QStringLiteral("token"),
                                                     QStringLiteral("access_token")};
    for (const auto& [name, value] : QUrlQuery(request.url).queryItems())
        if (credentialQueryNames.contains(name.toLower()))
            return true;
    return false;
}

// Returns an empty string when the redirect may be followed, otherwise the message for the user.
// The checks on the scheme come first because they hold under every rule, even the one that allows
// any host.
QString redirectRefusal(const QUrl& from, const QUrl& to, HttpRedirects rule) {
    const QString fromScheme = from.scheme().toLower();
    const QString toScheme = to.scheme().toLower();
    if (toScheme != QLatin1String("http") && toScheme != QLatin1String("https"))
        return QStringLiteral("The server redirected the request to an address that is not a web address, and the "
                              "redirect was not followed.");
    if (fromScheme == QLatin1String("https") && toScheme == QLatin1String("http"))
        return QStringLiteral("The server redirected the request from a secure https address to an insecure http "
                              "one, and the redirect was not followed.");
    if (rule == HttpRedirects::anyHostNoDowngrade)
        return {};
    const auto defaultPort = [](const QString& scheme) { return scheme == QLatin1String("https") ? 443 : 80; };
    // An origin is scheme, host and port, with a missing port filled in: https without a port
    // equals https with port 443. A step from http to https on the same host differs in its scheme
    // and is refused here.
    const bool sameOrigin = fromScheme == toScheme && from.host().compare(to.host(), Qt::CaseInsensitive) == 0 &&
                            from.port(defaultPort(fromScheme)) == to.port(defaultPort(toScheme));
    if (!sameOrigin)
        return QStringLiteral("The server redirected the request to another host, and the redirect was not "
                              "followed: the request and its key go only to the host you named.");
    return {};
}

// Watches one transfer: the total or the idle time-out, and the caller's abort handle.
// Our own timer, so that a time-out is told apart from a cancellation.
class HttpTransferWatch {
public:
    HttpTransferWatch(QNetworkReply* reply, const HttpRequest& request) : m_abort(request.abort) {
        m_timer.setSingleShot(true);
        // The flag must be set before abort(), which may finish the reply and resume the waiting
        // coroutine before it returns. throwIfFailed would then see a mere cancellation.
        QObject::connect(&m_timer, &QTimer::timeout, reply, [this, reply] {
            timedOut = true;
            reply->abort();
        });
        // An idle time-out replaces the total one. With 30 seconds idle, a reply that brings data
        // every 20 seconds may run for hours; without it the timer is started once and bounds the
        // whole transfer.
        m_interval = request.idleTimeout.value_or(request.timeout);
        if (request.idleTimeout) {
            const auto touch = [this] { m_timer.start(m_interval); };
            // The timer is the context object, so these connections end with the watch, although
            // the reply lives on until its deferred deletion.
            QObject::connect(reply, &QNetworkReply::metaDataChanged, &m_timer, touch);
            QObject::connect(reply, &QNetworkReply::downloadProgress, &m_timer, touch);
            QObject::connect(reply, &QNetworkReply::uploadProgress, &m_timer, touch);
        }
        m_timer.start(m_interval);
        if (m_abort) {
            // The callback captures the watch and the reply, and the shared handle can outlive
            // both, so the destructor has to take it out again.
            m_abort->m_onAbort = [this, reply] {
                aborted = true;
                reply->abort();
            };
        }
    }
    ~HttpTransferWatch() {
        if (m_abort)
            m_abort->m_onAbort = nullptr;
    }
    HttpTransferWatch(const HttpTransferWatch&) = delete;
    HttpTransferWatch& operator=(const HttpTransferWatch&) = delete;

    void finish() { m_timer.stop(); }

    bool timedOut = false;
    bool aborted = false;

private:
    std::shared_ptr<HttpAbort> m_abort;
    QTimer m_timer;
    std::chrono::milliseconds m_interval{0};
};

namespace {
using ReplyOwner = std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)>;

ReplyOwner startTransfer(QNetworkAccessManager& manager, const HttpRequest& request) {
    // An abort that came before the transfer has had no callback to run, so the flag is asked
    // before anything is sent.
    if (request.abort && request.abort->isAborted())
        throw HttpError::fromKind(HttpError::Kind::cancelled);
    QNetworkRequest netRequest(request.url);
    // setRawHeader replaces an earlier value of the same name, so this default has to come before
    // the loop. For the same reason a name repeated in request.headers keeps only its last value.
    netRequest.setRawHeader("User-Agent", "Vantiro/" VANTIRO_VERSION); // a request may name its own
    // Redirects come back as answers and are followed by `followRedirects`, under the request's rule.
    netRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto& [name, value] : request.headers)
        netRequest.setRawHeader(name, value);
    QNetworkReply* reply = request.body.isEmpty() && (request.method == "GET" || request.method == "DELETE")
                               ? manager.sendCustomRequest(netRequest, request.method)
                               : manager.sendCustomRequest(netRequest, request.method, request.body);
    // Deletion is deferred because the coroutine may resume, and drop its owner, inside one of the
    // reply's own signals.
    return ReplyOwner(reply, [](QNetworkReply* r) { r->deleteLater(); });
}

// Meant to run after throwIfFailed, which has made sure that a status exists; without one, toInt()
// would give 0.
HttpResponse headOf(QNetworkReply* reply) {
    HttpResponse response;
    response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    for (const auto& pair : reply->rawHeaderPairs())
        response.headers.append(pair);
    return response;
}

// Throws for a time-out, an abort and a transport failure. Codes below the content range are
// failures of the connection or the proxy: a status line may have arrived, but the body is cut
// off, so this is no answer. `stoppedByUs` marks an abort the caller asked for by its own rule.
void throwIfFailed(QNetworkReply* reply, const HttpTransferWatch& watch, bool stoppedByUs) {
    // Our own flags are asked first, because both cases end in reply->abort(), which Qt reports as
    // a cancelled operation whatever the cause.
    if (watch.timedOut)
        throw HttpError::fromKind(HttpError::Kind::timedOut);
    if (watch.aborted)
        throw HttpError::fromKind(HttpError::Kind::cancelled);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    // A 404 gives ContentNotFoundError, which lies above the bound, and passes as an answer.
    // RemoteHostClosedError lies below it and throws, even if a status of 200 has already arrived.
    const bool transportFailed =
        !stoppedByUs && error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
    if (!status.isValid() || transportFailed)
        throw HttpError::fromKind(kindOf(error));
}
} // namespace

// Makes a single exchange without following redirects. The watch is declared after the owner of
// the reply and so is destroyed first, while the reply it points to still exists.
QCoro::Task<HttpResponse> QtHttpClient::sendOnce(HttpRequest request) {
    ReplyOwner owner = startTransfer(*m_manager, request);
    QNetworkReply* reply = owner.get();
    HttpTransferWatch watch(reply, request);

    QByteArray body;
    bool truncated = false;
    if (request.maximumBodySize) {
        const qint64 limit = *request.maximumBodySize;
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [&body, &truncated, reply, limit] {
            if (truncated)
                return;
            // What has arrived, up to the limit: read(n) sets n bytes aside first, and a 32 MB
            // buffer for every chunk of a small reply stalled the thread.
            body += reply->read(std::min(reply->bytesAvailable(), limit + 1 - body.size()));
            if (body.size() > limit) {
                // Set before abort(), which can finish the reply at once; throwIfFailed needs the
                // flag to let this stop pass as an answer.
                truncated = true;
                reply->abort();
            }
        });
    }

    co_await reply;
    watch.finish();
    // Our own abort at the size limit is no failure: the answer is marked truncated instead.
    throwIfFailed(reply, watch, truncated);

    HttpResponse response = headOf(reply);
    // Without a limit the whole body is still unread in the reply; with one, only what the handler
    // has not taken yet. After truncation the rest is left out on purpose.
    response.body = truncated ? std::move(body) : body + reply->readAll();
    response.bodyTruncated = truncated;
    // Qt can finish a reply whose server closed before the announced length without an error.
    // A coded body is compared after Qt decoded it, so only an uncoded one is measured.
    bool lengthOk = false;
    const qint64 announced = response.header("Content-Length").trimmed().toLongLong(&lengthOk);
    const QByteArray coding = response.header("Content-Encoding").trimmed().toLower();
    // A reply to HEAD, a 204 or a 304 may announce a length without carrying a body, so they are
    // exempt. Otherwise 1000 bytes announced and 600 received count as a lost connection; without
    // a readable Content-Length nothing is measured.
    if (!truncated && lengthOk && (coding.isEmpty() || coding == "identity") && request.method != "HEAD" &&
        response.status != 204 && response.status != 304 && response.body.size() < announced)
        throw HttpError::fromKind(HttpError::Kind::connectionLost);
    co_return response;
}

// One HTTP/1.1 exchange over a connection of its own, read at the level where the end of a body
// is visible: Qt's reply can finish without an error when the server closes a chunked body before
// its last chunk (or a body before its announced length) in the same segment as its last data.
// A body is complete only at its terminating chunk, at its announced length, or, with neither
// announced, when the server closes.
class HttpWireExchange {
public:
    HttpWireExchange(const HttpRequest& request, HttpHeadHandler onHead, HttpBodyHandler onBody)
        : m_request(request), m_onHead(std::move(onHead)), m_onBody(std::move(onBody)) {}
    // The callback and the signal connections all capture this object. They are dropped before the
    // socket is aborted, because abort() can emit disconnected and would call endOfStream() on an
    // object being destroyed.
    ~HttpWireExchange() {
        if (m_request.abort)
            m_request.abort->m_onAbort = nullptr;
        if (m_socket) {
            m_socket->disconnect();
            m_socket->abort();
        }
    }
    HttpWireExchange(const HttpWireExchange&) = delete;
    HttpWireExchange& operator=(const HttpWireExchange&) = delete;

    // Resumes the awaiting coroutine once the exchange has ended, by a later turn of the event
    // loop (never inside the socket's own signal).
    struct Ended {
        HttpWireExchange& exchange;
        // If the exchange ended before it was awaited, end() found no waiter to resume, so the
        // coroutine must not suspend at all.
        bool await_ready() const noexcept { return exchange.m_ended; }
        // There is room for a single waiter, so an exchange may be awaited only once.
        void await_suspend(std::coroutine_handle<> waiter) { exchange.m_waiter = waiter; }
        void await_resume() const noexcept {}
    };
    Ended ended() { return {*this}; }

    void start();
    // Throws HttpError for a failure; the head otherwise (a declined body is no failure).
    HttpResponse result() const;

private:
    // How the end of the body is recognised. parseHead() chooses it once per exchange, and
    // parseBody() and endOfStream() act on it.
    enum class Framing { none, length, chunked, untilClose };
    // The steps run size, data, dataEnd and back to size for each chunk; a chunk size of 0 leads
    // to trailer instead, which ends the body.
    enum class Chunk { size, data, dataEnd, trailer };

    void sendRequest();
    void read();
    bool parseHead(); // false: more bytes needed
    void parseBody();
    void deliver(const QByteArray& piece);
    void endOfStream();
    void fail(HttpError::Kind kind);
    void complete();
    void end();
    void touch();

    HttpRequest m_request;
    HttpHeadHandler m_onHead;
    HttpBodyHandler m_onBody;
    std::unique_ptr<QTcpSocket> m_socket;
    QTimer m_timer;
    // Bytes received but not yet used. The parsers remove what they take, so half a line or half a
    // chunk waits here for the next read.
    QByteArray m_in;
    HttpResponse m_head;
    bool m_headRead = false;
    bool m_declined = false;
    Framing m_framing = Framing::none;
    qint64 m_remaining = 0; // of the body (length) or of the current chunk
    Chunk m_chunk = Chunk::size;
    // Goes from false to true once and never back; late signals from the socket or the timer check
    // it and do nothing.
    bool m_ended = false;
    // Empty after a good end; result() throws when it holds a kind.
    std::optional<HttpError::Kind> m_failure;
    std::coroutine_handle<> m_waiter;
};

namespace {
// Reply heads beyond this are refused: no real head comes near it.
constexpr qsizetype kMaximumHeadBytes = 256 * 1024;
} // namespace

// Throws at once for a request already aborted or an address that is neither http nor https. Later
// failures arrive in socket or timer callbacks, where no caller could catch them, so they are
// stored for result(). The signals are connected before the connection is opened, so none is
// missed.
void HttpWireExchange::start() {
    if (m_request.abort) {
        if (m_request.abort->isAborted())
            throw HttpError::fromKind(HttpError::Kind::cancelled);
        m_request.abort->m_onAbort = [this] { fail(HttpError::Kind::cancelled); };
    }
    const QString scheme = m_request.url.scheme().toLower();
    const bool secure = scheme == QLatin1String("https");
    if (!secure && scheme != QLatin1String("http"))
        throw HttpError(HttpError::Kind::other, QStringLiteral("The address is not a web address."));
    const quint16 port = quint16(m_request.url.port(secure ? 443 : 80));
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { fail(HttpError::Kind::timedOut); });
    // Started before connecting, so it also covers the name lookup and the TLS handshake.
    m_timer.start(m_request.idleTimeout.value_or(m_request.timeout));
    if (secure) {
        auto socket = std::make_unique<QSslSocket>();
        QSslConfiguration configuration = socket->sslConfiguration();
        // Only HTTP/1.1 is offered in the handshake, because the parser below can't read the
        // frames of HTTP/2.
        configuration.setAllowedNextProtocols({QByteArrayLiteral("http/1.1")});
        socket->setSslConfiguration(configuration);
        // A TLS socket waits for encrypted, not connected, so the request is written once the
        // handshake is done.
        QObject::connect(socket.get(), &QSslSocket::encrypted, [this] { sendRequest(); });
        m_socket = std::move(socket);
    } else {
        m_socket = std::make_unique<QTcpSocket>();
        QObject::connect(m_socket.get(), &QTcpSocket::connected, [this] { sendRequest(); });
    }
    QObject::connect(m_socket.get(), &QIODevice::readyRead, [this] { read(); });
    QObject::connect(m_socket.get(), &QIODevice::bytesWritten, [this] { touch(); });
    QObject::connect(m_socket.get(), &QAbstractSocket::disconnected, [this] { endOfStream(); });
    QObject::connect(m_socket.get(), &QAbstractSocket::errorOccurred, [this](QAbstractSocket::SocketError error) {
        switch (error) {
        // A close by the server is not a failure in itself, since it is the regular end of an
        // untilClose body. The disconnected signal leads to the same method, and the second of the
        // two finds the exchange ended.
        case QAbstractSocket::RemoteHostClosedError:
            endOfStream();
            return;
        case QAbstractSocket::ConnectionRefusedError:
        case QAbstractSocket::ProxyConnectionRefusedError:
            fail(HttpError::Kind::cannotConnect);
            return;
        case QAbstractSocket::HostNotFoundError:
        case QAbstractSocket::ProxyNotFoundError:
            fail(HttpError::Kind::hostNotFound);
            return;
        case QAbstractSocket::SocketTimeoutError:
        case QAbstractSocket::ProxyConnectionTimeoutError:
            fail(HttpError::Kind::timedOut);
            return;
        case QAbstractSocket::SslHandshakeFailedError:
        case QAbstractSocket::SslInternalError:
        case QAbstractSocket::SslInvalidUserDataError:
            fail(HttpError::Kind::secureConnectionFailed);
            return;
        case QAbstractSocket::NetworkError:
        case QAbstractSocket::ProxyConnectionClosedError:
            fail(HttpError::Kind::connectionLost);
            return;
        default:
            fail(HttpError::Kind::other);
        }
    });
    if (secure)
        static_cast<QSslSocket*>(m_socket.get())->connectToHostEncrypted(m_request.url.host(), port);
    else
        m_socket->connectToHost(m_request.url.host(), port);
}

void HttpWireExchange::sendRequest() {
    touch();
    QByteArray target = m_request.url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    // An address without a path gives an empty target, and one with only a query gives "?a=1". The
    // request line needs "/" and "/?a=1".
    if (target.isEmpty() || !target.startsWith('/'))
        target.prepend('/');
    QUrl authority = m_request.url;
    // A user name or password in the address must not show up in the Host header; a port named in
    // the address stays.
    authority.setUserInfo({});
    QByteArray head = m_request.method + ' ' + target +
                      " HTTP/1.1\r\nHost: " + authority.authority(QUrl::FullyEncoded).toUtf8() + "\r\n";
    const auto has = [this](const char* name) {
        return std::any_of(m_request.headers.begin(), m_request.headers.end(),
                           [name](const auto& header) { return header.first.compare(name, Qt::CaseInsensitive) == 0; });
    };
    if (!has("User-Agent"))
        head += "User-Agent: Vantiro/" VANTIRO_VERSION "\r\n"; // a request may name its own
    // Headers are written as they are, so refuseUnsafeHeaderValues must have run before. A
    // repeated name is sent each time it occurs, unlike in startTransfer.
    for (const auto& [name, value] : m_request.headers)
        head += name + ": " + value + "\r\n";
    const bool bodyMethod = m_request.method != "GET" && m_request.method != "HEAD" && m_request.method != "DELETE";
    // A POST with an empty body announces a length of 0, so the server doesn't wait for one, while
    // a plain GET announces nothing. A Content-Length given by the request is kept instead.
    if (!has("Content-Length") && (bodyMethod || !m_request.body.isEmpty()))
        head += "Content-Length: " + QByteArray::number(m_request.body.size()) + "\r\n";
    head += "\r\n";
    m_socket->write(head + m_request.body);
}

void HttpWireExchange::touch() {
    // Without an idle time-out the timer from start() bounds the whole exchange and must not be
    // restarted. After the end it must stay stopped.
    if (m_request.idleTimeout && !m_ended)
        m_timer.start(*m_request.idleTimeout);
}

void HttpWireExchange::read() {
    if (m_ended)
        return;
    touch();
    m_in += m_socket->readAll();
    if (!m_headRead) {
        if (!parseHead())
            return;
        // parseHead() can return true and still have ended the exchange, for a declined answer or
        // one without a body.
        if (m_ended)
            return;
    }
    // Runs in the same turn as the head, since the first bytes of the body often arrive together
    // with it.
    parseBody();
}

// Works on m_in until a final head is complete. It returns false both when bytes are missing and
// when it has called fail(), so the caller simply stops.
bool HttpWireExchange::parseHead() {
    for (;;) {
        const qsizetype end = m_in.indexOf("\r\n\r\n");
        if (end < 0) {
            // Checked only while the end of the head is missing, to keep the buffer from growing
            // without bound.
            if (m_in.size() > kMaximumHeadBytes)
                fail(HttpError::Kind::other);
            return false;
        }
        const QList<QByteArray> lines = m_in.left(end).split('\n');
        m_in.remove(0, end + 4);
        // value() gives an empty item where one is missing, so a short status line fails the
        // number check instead of reading out of range. "HTTP/1.1 404 Not Found" gives 404 as its
        // second item.
        const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
        bool ok = false;
        const int code = status.value(1).toInt(&ok);
        if (!status.value(0).startsWith("HTTP/1.") || !ok || code < 100 || code > 999) {
            fail(HttpError::Kind::other);
            return false;
        }
        // An interim head such as 100 has already been removed from m_in, so the loop goes on to
        // the next one. 101 is taken as final, since no further HTTP answer follows it.
        if (code >= 100 && code < 200 && code != 101)
            continue; // an interim answer: the real one follows
        m_head = {};
        m_head.status = code;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            // Lines without a colon, or with nothing before it, are skipped and don't fail the
            // answer.
            if (colon > 0)
                m_head.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        break;
    }
    m_headRead = true;
    const QByteArray coding = m_head.header("Transfer-Encoding").toLower();
    bool lengthOk = false;
    const qint64 length = m_head.header("Content-Length").trimmed().toLongLong(&lengthOk);
    // The order matters: these answers have no body whatever their headers announce, and a
    // Transfer-Encoding outranks a Content-Length. Only the last coding counts, so "gzip, chunked"
    // is read as chunks.
    if (m_request.method == "HEAD" || m_head.status == 204 || m_head.status == 304)
        m_framing = Framing::none;
    else if (!coding.isEmpty() && coding.split(',').last().trimmed() == "chunked")
        m_framing = Framing::chunked;
    else if (!coding.isEmpty())
        m_framing = Framing::untilClose;
    else if (!m_head.header("Content-Length").isEmpty() && (!lengthOk || length < 0)) {
        // A length such as "12a" or "-1" leaves the end of the body unknown, so the answer is
        // refused.
        fail(HttpError::Kind::other);
        return false;
    } else if (lengthOk)
        m_framing = Framing::length, m_remaining = length;
    else
        m_framing = Framing::untilClose;
    // Called once per exchange and before any of the body, so the caller can choose by status or
    // headers whether to take the rest.
    m_declined = !m_onHead(m_head);
    if (m_declined || m_framing == Framing::none || (m_framing == Framing::length && m_remaining == 0))
        complete();
    return true;
}

void HttpWireExchange::deliver(const QByteArray& piece) {
    if (!piece.isEmpty())
        m_onBody(piece);
}

void HttpWireExchange::parseBody() {
    // m_ended is asked on every turn because a body handler may abort the request through its
    // handle while this loop runs.
    while (!m_ended && !m_in.isEmpty()) {
        switch (m_framing) {
        case Framing::none:
            return;
        case Framing::untilClose: {
            // m_in is emptied before the handler is called, so the piece can't be delivered twice.
            const QByteArray piece = std::exchange(m_in, {});
            deliver(piece);
            return;
        }
        case Framing::length: {
            // Bytes past the announced length are not delivered: with 5 remaining and 8 buffered,
            // the handler gets 5 and the exchange completes.
            const QByteArray piece = m_in.left(qsizetype(std::min<qint64>(m_remaining, m_in.size())));
            m_in.remove(0, piece.size());
            m_remaining -= piece.size();
            deliver(piece);
            if (m_remaining == 0)
                complete();
            return;
        }
        case Framing::chunked:
            switch (m_chunk) {
            case Chunk::size: {
                const qsizetype eol = m_in.indexOf("\r\n");
                if (eol < 0) {
                    // A size line is short, so a long run of bytes without a line end is refused
                    // rather than buffered further.
                    if (m_in.size() > 1024)
                        fail(HttpError::Kind::other);
                    return;
                }
                QByteArray size = m_in.left(eol);
                m_in.remove(0, eol + 2);
                // Anything after a semicolon is a chunk extension and is dropped: "1A;x=y" leaves
                // "1A", which is 26 bytes.
                if (const qsizetype extension = size.indexOf(';'); extension >= 0)
                    size.truncate(extension);
                size = size.trimmed();
                bool ok = false;
                const qint64 value = size.toLongLong(&ok, 16);
                // Fifteen hex digits make at most 60 bits, so a size that passes can't overflow
                // qint64.
                if (!ok || size.isEmpty() || size.size() > 15 || value < 0) {
                    fail(HttpError::Kind::other);
                    return;
                }
                m_remaining = value;
                m_chunk = value == 0 ? Chunk::trailer : Chunk::data;
                break;
            }
            case Chunk::data: {
                // A chunk may come in several reads. Of 26 bytes with 10 buffered, 10 are
                // delivered now and m_remaining keeps 16 for the next read.
                const QByteArray piece = m_in.left(qsizetype(std::min<qint64>(m_remaining, m_in.size())));
                m_in.remove(0, piece.size());
                m_remaining -= piece.size();
                if (m_remaining == 0)
                    m_chunk = Chunk::dataEnd;
                deliver(piece);
                break;
            }
            case Chunk::dataEnd:
                // The line end after the data may be split between two reads, so a lone byte waits
                // for the second one.
                if (m_in.size() < 2)
                    return;
                if (!m_in.startsWith("\r\n")) {
                    fail(HttpError::Kind::other);
                    return;
                }
                m_in.remove(0, 2);
                m_chunk = Chunk::size;
                break;
            case Chunk::trailer: {
                // Trailer fields, if any, end with an empty line: the body is whole only then.
                const qsizetype eol = m_in.indexOf("\r\n");
                if (eol < 0) {
                    if (m_in.size() > kMaximumHeadBytes)
                        fail(HttpError::Kind::other);
                    return;
                }
                m_in.remove(0, eol + 2);
                // An empty line ends the trailer. Fields before it are removed unread and don't
                // reach the headers of the answer.
                if (eol == 0)
                    complete();
                break;
            }
            }
        }
    }
}

void HttpWireExchange::endOfStream() {
    if (m_ended)
        return;
    // The last bytes can still lie in the socket when the close is reported. They are read first,
    // because they may complete the body and turn a lost connection into a good answer.
    if (m_socket && m_socket->bytesAvailable() > 0)
        read();
    if (m_ended)
        return;
    if (m_headRead && m_framing == Framing::untilClose)
        complete();
    else
        fail(HttpError::Kind::connectionLost); // before the end of the head or of the body
}

// The first cause wins: after a time-out, a disconnect that follows doesn't change the stored
// kind.
void HttpWireExchange::fail(HttpError::Kind kind) {
    if (m_ended)
        return;
    m_failure = kind;
    end();
}

// Leaves m_failure empty, which is how result() knows the exchange went well.
void HttpWireExchange::complete() {
    end();
}

// Common end of success and failure. The socket is left alone here, since this may run inside its
// signal; the destructor closes it once the coroutine is done.
void HttpWireExchange::end() {
    m_ended = true;
    m_timer.stop();
    if (m_request.abort)
        m_request.abort->m_onAbort = nullptr;
    if (m_waiter) {
        // Later: this may run inside the socket's own signal, and the waiter destroys the socket.
        QTimer::singleShot(0, [waiter = std::exchange(m_waiter, {})] { waiter.resume(); });
    }
}

// To be called only after the end. The body of the returned answer is empty, as its pieces have
// gone to the body handler.
HttpResponse HttpWireExchange::result() const {
    if (m_failure)
        throw HttpError::fromKind(*m_failure);
    return m_head;
}

QCoro::Task<HttpResponse> QtHttpClient::sendStreamedOnce(HttpRequest request, HttpHeadHandler onHead,
                                                         HttpBodyHandler onBody) {
    HttpWireExchange exchange(request, std::move(onHead), std::move(onBody));
    exchange.start();
    auto ended = exchange.ended();
    co_await ended;
    co_return exchange.result();
}

namespace {
// A redirect status without a Location leads nowhere and is returned to the caller as an ordinary
// answer, as are 300 and 304.
bool isRedirect(const HttpResponse& response) {
    const int status = response.status;
    return (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
           !response.header("Location").isEmpty();
}

// The request for the address a redirect names, or a refusal when the request's rule or its
// limit does not allow it. After 301, 302 and 303 a POST becomes a GET without its body.
HttpRequest redirected(const HttpRequest& request, const HttpResponse& response, HttpRedirects rule, int hops) {
    // hops counts the redirects already followed: with a maximum of 5 the sixth is refused, with 0
    // the first.
    if (hops >= request.maximumRedirects)
        throw HttpError(HttpError::Kind::redirectRefused,
                        QStringLiteral("The server redirected the request too many times, and the redirects were "
                                       "not followed."));
    // A relative Location such as "/b" is resolved against the address of this hop, not against
    // that of the first request.
    const QUrl next = request.url.resolved(QUrl::fromEncoded(response.header("Location")));
    const QString refusal = redirectRefusal(request.url, next, rule);
    if (!refusal.isEmpty())
        throw HttpError(HttpError::Kind::redirectRefused, refusal);
    HttpRequest again = request;
    again.url = next;
    // This applies to other methods too, so a PUT or DELETE also becomes a GET, while 307 and 308
    // repeat method and body unchanged.
    if (response.status != 307 && response.status != 308 && request.method != "GET" && request.method != "HEAD") {
        again.method = "GET";
        again.body.clear();
        // These headers describe the body just removed; a Content-Length left behind would
        // announce bytes that never come.
        again.headers.removeIf([](const auto& header) {
            return header.first.compare("Content-Type", Qt::CaseInsensitive) == 0 ||
                   header.first.compare("Content-Length", Qt::CaseInsensitive) == 0;
        });
    }
    return again;
}

HttpRedirects ruleOf(const HttpRequest& request) {
    // A request that carries a credential is held to its origin, even if it asks for the looser
    // rule.
    return carriesCredential(request) ? HttpRedirects::sameOrigin : request.redirects;
}
} // namespace

// Qt would follow a redirect itself and send every header again, a key among them, wherever it
// leads; here each one is put to the request's rule first.
QCoro::Task<HttpResponse> QtHttpClient::send(HttpRequest request) {
    refuseUnsafeHeaderValues(request.headers);
    // Taken once from the first request. A redirect may lead to an address without the key in its
    // query, and asking again there could loosen the rule for later hops.
    const HttpRedirects rule = ruleOf(request);
    for (int hops = 0;; ++hops) {
        // Each hop starts a watch of its own, so a time-out applies to one hop and not to the
        // whole chain.
        auto sending = sendOnce(request);
        HttpResponse response = co_await sending;
        if (!isRedirect(response))
            co_return response;
        request = redirected(request, response, rule, hops);
    }
}

QCoro::Task<HttpResponse> QtHttpClient::sendStreamed(HttpRequest request, HttpHeadHandler onHead,
                                                     HttpBodyHandler onBody) {
    refuseUnsafeHeaderValues(request.headers);
    const HttpRedirects rule = ruleOf(request);
    // A redirect's head and body are no answer: they are dropped, and the caller sees the head of
    // wherever the redirect leads.
    const HttpHeadHandler unlessRedirect = [onHead](const HttpResponse& head) {
        // onHead is not called for a redirect, and the false result declines its body, so the
        // exchange ends right after the head.
        return !isRedirect(head) && onHead(head);
    };
    for (int hops = 0;; ++hops) {
        auto sending = sendStreamedOnce(request, unlessRedirect, onBody);
        HttpResponse head = co_await sending;
        if (!isRedirect(head))
            co_return head;
        request = redirected(request, head, rule, hops);
    }
}

// Builds streaming on send() for a client without a streaming exchange of its own: the whole body
// is collected first and then handed over in one piece. The handlers therefore run only after the
// transfer has succeeded, and a declined body has been received all the same.
QCoro::Task<HttpResponse> HttpClient::sendStreamed(HttpRequest request, HttpHeadHandler onHead,
                                                   HttpBodyHandler onBody) {
    refuseUnsafeHeaderValues(request.headers);
    HttpResponse response = co_await send(std::move(request));
    HttpResponse head = response;
    head.body.clear();
    if (onHead(head) && !response.body.isEmpty())
        onBody(response.body);
    co_return head;
}

HttpClient& HttpClient::shared() {
    // Built on the first call. Its network manager belongs to the thread that makes that call, so
    // requests have to come from the same thread.
    static QtHttpClient client;
    return client;
}
