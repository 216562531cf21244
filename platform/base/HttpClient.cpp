#include "platform/HttpClient.h"

#include <algorithm>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>

#include <qcoro/qcoronetworkreply.h>

#include "VantiroVersion.h"

QByteArray HttpResponse::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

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

void HttpAbort::abort() {
    m_aborted = true;
    if (m_onAbort) {
        const auto onAbort = m_onAbort;
        onAbort();
    }
}

// Qt sends a header as given: a line break would add header lines of the caller's data.
void refuseUnsafeHeaderValues(const HttpHeaders& headers) {
    for (const auto& [name, value] : headers) {
        if (name.contains('\r') || name.contains('\n') || name.contains('\0') || value.contains('\r') ||
            value.contains('\n') || value.contains('\0'))
            throw HttpError(HttpError::Kind::other,
                            QStringLiteral("A request header holds a line break or NUL character; nothing was sent."));
    }
}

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
        QObject::connect(&m_timer, &QTimer::timeout, reply, [this, reply] {
            timedOut = true;
            reply->abort();
        });
        m_interval = request.idleTimeout.value_or(request.timeout);
        if (request.idleTimeout) {
            const auto touch = [this] { m_timer.start(m_interval); };
            QObject::connect(reply, &QNetworkReply::metaDataChanged, &m_timer, touch);
            QObject::connect(reply, &QNetworkReply::downloadProgress, &m_timer, touch);
            QObject::connect(reply, &QNetworkReply::uploadProgress, &m_timer, touch);
        }
        m_timer.start(m_interval);
        if (m_abort) {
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
    if (request.abort && request.abort->isAborted())
        throw HttpError::fromKind(HttpError::Kind::cancelled);
    QNetworkRequest netRequest(request.url);
    netRequest.setRawHeader("User-Agent", "Vantiro/" VANTIRO_VERSION); // a request may name its own
    // Redirects come back as answers and are followed by `followRedirects`, under the request's rule.
    netRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto& [name, value] : request.headers)
        netRequest.setRawHeader(name, value);
    QNetworkReply* reply = request.body.isEmpty() && (request.method == "GET" || request.method == "DELETE")
                               ? manager.sendCustomRequest(netRequest, request.method)
                               : manager.sendCustomRequest(netRequest, request.method, request.body);
    return ReplyOwner(reply, [](QNetworkReply* r) { r->deleteLater(); });
}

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
    if (watch.timedOut)
        throw HttpError::fromKind(HttpError::Kind::timedOut);
    if (watch.aborted)
        throw HttpError::fromKind(HttpError::Kind::cancelled);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    const bool transportFailed =
        !stoppedByUs && error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
    if (!status.isValid() || transportFailed)
        throw HttpError::fromKind(kindOf(error));
}
} // namespace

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
    response.body = truncated ? std::move(body) : body + reply->readAll();
    response.bodyTruncated = truncated;
    co_return response;
}

QCoro::Task<HttpResponse> QtHttpClient::sendStreamedOnce(HttpRequest request, HttpHeadHandler onHead,
                                                         HttpBodyHandler onBody) {
    ReplyOwner owner = startTransfer(*m_manager, request);
    QNetworkReply* reply = owner.get();
    HttpTransferWatch watch(reply, request);

    bool headDelivered = false;
    bool declined = false;
    const auto deliverHead = [&] {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (headDelivered || !status.isValid())
            return;
        headDelivered = true;
        // A declined body is read and dropped: aborting a reply whose error status Qt is
        // still to report upsets it, and such bodies are small.
        declined = !onHead(headOf(reply));
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, deliverHead);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        deliverHead();
        const QByteArray piece = reply->readAll();
        if (!declined && !piece.isEmpty())
            onBody(piece);
    });

    co_await reply;
    watch.finish();
    throwIfFailed(reply, watch, declined);
    deliverHead();
    if (!declined) {
        const QByteArray rest = reply->readAll();
        if (!rest.isEmpty())
            onBody(rest);
    }
    co_return headOf(reply);
}

namespace {
bool isRedirect(const HttpResponse& response) {
    const int status = response.status;
    return (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
           !response.header("Location").isEmpty();
}

// The request for the address a redirect names, or a refusal when the request's rule or its
// limit does not allow it. After 301, 302 and 303 a POST becomes a GET without its body.
HttpRequest redirected(const HttpRequest& request, const HttpResponse& response, HttpRedirects rule, int hops) {
    if (hops >= request.maximumRedirects)
        throw HttpError(HttpError::Kind::redirectRefused,
                        QStringLiteral("The server redirected the request too many times, and the redirects were "
                                       "not followed."));
    const QUrl next = request.url.resolved(QUrl::fromEncoded(response.header("Location")));
    const QString refusal = redirectRefusal(request.url, next, rule);
    if (!refusal.isEmpty())
        throw HttpError(HttpError::Kind::redirectRefused, refusal);
    HttpRequest again = request;
    again.url = next;
    if (response.status != 307 && response.status != 308 && request.method != "GET" && request.method != "HEAD") {
        again.method = "GET";
        again.body.clear();
        again.headers.removeIf([](const auto& header) {
            return header.first.compare("Content-Type", Qt::CaseInsensitive) == 0 ||
                   header.first.compare("Content-Length", Qt::CaseInsensitive) == 0;
        });
    }
    return again;
}

HttpRedirects ruleOf(const HttpRequest& request) {
    return carriesCredential(request) ? HttpRedirects::sameOrigin : request.redirects;
}
} // namespace

// Qt would follow a redirect itself and send every header again, a key among them, wherever it
// leads; here each one is put to the request's rule first.
QCoro::Task<HttpResponse> QtHttpClient::send(HttpRequest request) {
    refuseUnsafeHeaderValues(request.headers);
    const HttpRedirects rule = ruleOf(request);
    for (int hops = 0;; ++hops) {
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
    static QtHttpClient client;
    return client;
}
