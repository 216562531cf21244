#include "platform/HttpClient.h"

#include <algorithm>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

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

QCoro::Task<HttpResponse> QtHttpClient::send(HttpRequest request) {
    refuseUnsafeHeaderValues(request.headers);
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

QCoro::Task<HttpResponse> QtHttpClient::sendStreamed(HttpRequest request, HttpHeadHandler onHead,
                                                     HttpBodyHandler onBody) {
    refuseUnsafeHeaderValues(request.headers);
    ReplyOwner owner = startTransfer(*m_manager, request);
    QNetworkReply* reply = owner.get();
    HttpTransferWatch watch(reply, request);

    bool headDelivered = false;
    bool declined = false;
    const auto deliverHead = [&] {
        if (headDelivered || !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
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
