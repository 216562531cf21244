/*
 * Sends HTTP requests through Qt's network manager as a coroutine and maps Qt's network errors to
 * a smaller set of kinds. A request is checked first, then sent with a timer running beside it
 * and, if a size limit is given, a reader that collects the body as it arrives. Timer and reader
 * both stop the transfer with abort(), so each sets a flag that the code after the await uses to
 * tell the cases apart.
 */
#include "platform/HttpClient.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcoronetworkreply.h>

QByteArray HttpResponse::header(const QByteArray& name) const {
    // Names are compared without regard to case; the first match wins, and a missing header gives
    // an empty array, just as an empty value does.
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// The UTF-8 copy is made from the member, since the parameter has already been moved from.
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
// Errors not listed, HTTP status errors among them, become other.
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

// The request is taken by value, so the coroutine keeps its own copy while it is suspended.
QCoro::Task<HttpResponse> QtHttpClient::send(HttpRequest request) {
    // Qt sends a header as given: a line break would add header lines of the caller's data.
    for (const auto& [name, value] : request.headers) {
        if (name.contains('\r') || name.contains('\n') || name.contains('\0') || value.contains('\r') ||
            value.contains('\n') || value.contains('\0'))
            throw HttpError(HttpError::Kind::other,
                            QStringLiteral("A request header holds a line break or NUL character; nothing was sent."));
    }
    QNetworkRequest netRequest(request.url);
    for (const auto& [name, value] : request.headers)
        netRequest.setRawHeader(name, value);

    // Only GET and DELETE without a body go out through the overload that takes no data; any other
    // method passes its body even when it is empty.
    QNetworkReply* reply = request.body.isEmpty() && (request.method == "GET" || request.method == "DELETE")
                               ? m_manager->sendCustomRequest(netRequest, request.method)
                               : m_manager->sendCustomRequest(netRequest, request.method, request.body);
    // Deletion waits for the event loop, as the coroutine may resume from inside one of the
    // reply's own signals. The owner also covers the paths that throw.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(reply, [](QNetworkReply* r) { r->deleteLater(); });

    // Our own timer, so that a time-out is told apart from a cancellation.
    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, reply, [&timedOut, reply] {
        timedOut = true;
        reply->abort();
    });
    timer.start(request.timeout);

    QByteArray body;
    bool truncated = false;
    if (request.maximumBodySize) {
        const qint64 limit = *request.maximumBodySize;
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [&body, &truncated, reply, limit] {
            if (truncated)
                return;
            // One byte more than the limit is asked for, to tell a body that just fits from one
            // that is too long. With a limit of 10 and 8 bytes held, at most 3 are read; an 11th
            // byte marks the body truncated.
            body += reply->read(limit + 1 - body.size());
            if (body.size() > limit) {
                truncated = true;
                reply->abort();
            }
        });
    }

    co_await reply;
    timer.stop();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Tested before the reply's error, because abort() leaves OperationCanceledError there, which
    // kindOf() would report as cancelled.
    if (timedOut)
        throw HttpError::fromKind(HttpError::Kind::timedOut);
    // Codes below the content range are failures of the connection or the proxy: a status line may
    // have arrived, but the body is cut off, so this is no answer.
    const QNetworkReply::NetworkError error = reply->error();
    // Our own abort at the size limit is no failure: the answer is marked truncated instead.
    const bool transportFailed =
        !truncated && error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
    // An HTTP error status is still an answer: a 404 gives ContentNotFoundError, which lies above
    // ContentAccessDenied, so the caller gets a response with status 404. Without a status there
    // was no HTTP answer at all.
    if (!status.isValid() || transportFailed)
        throw HttpError::fromKind(kindOf(error));

    HttpResponse response;
    response.status = status.toInt();
    for (const auto& pair : reply->rawHeaderPairs())
        response.headers.append(pair);
    // With no limit set, body is still empty here and readAll() supplies everything; with one, it
    // adds what the reader had not yet taken.
    response.body = truncated ? std::move(body) : body + reply->readAll();
    response.bodyTruncated = truncated;
    co_return response;
}

// The client is built on the first call, and its network manager belongs to the thread that made
// that call.
HttpClient& HttpClient::shared() {
    static QtHttpClient client;
    return client;
}
