#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// Ends the one transfer it is handed to (through HttpRequest::abort); that send then throws
// HttpError `cancelled`. Aborting before the send starts makes the send fail at once.
// Main thread only.
class HttpAbort {
public:
    void abort();
    bool isAborted() const { return m_aborted; }

private:
    friend class HttpTransferWatch;
    friend class HttpWireExchange;
    bool m_aborted = false;
    std::function<void()> m_onAbort;
};

// Where a redirect may take a request. Qt would follow any redirect and send the request's headers
// again, a key among them, to whatever host the answer names.
enum class HttpRedirects {
    // Only to the request's own origin (scheme, host and port). The default, and the only rule for
    // a request whose headers or query carry a credential.
    sameOrigin,
    // To any host over the same scheme, or from http up to https: for requests that carry no key
    // (a web page, the update feed, a model file).
    anyHostNoDowngrade,
};

// How many redirects a request follows unless it says otherwise.
inline constexpr int kHttpMaximumRedirects = 5;

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers;
    QByteArray body;
    std::chrono::milliseconds timeout{std::chrono::seconds(60)};
    // When set, the transfer stops once the body grows past this many bytes: the answer then
    // carries the first maximumBodySize + 1 bytes and `bodyTruncated`, so callers can refuse it
    // without ever holding more in memory.
    std::optional<qint64> maximumBodySize;
    // When set, it takes the place of `timeout`: the transfer fails only once no byte has come or
    // gone for this long, so a long answer can keep streaming.
    std::optional<std::chrono::milliseconds> idleTimeout;
    std::shared_ptr<HttpAbort> abort;
    HttpRedirects redirects = HttpRedirects::sameOrigin;
    // How many redirects the request follows before it fails.
    int maximumRedirects = kHttpMaximumRedirects;
};

// Every HTTP status is an answer (a 4xx or 5xx included); only transport failures throw.
struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    QByteArray body;
    bool bodyTruncated = false;

    // Case-insensitive lookup of the first header of that name; empty when absent.
    QByteArray header(const QByteArray& name) const;
};

// A transport failure. Its message never carries the address or its query, which may hold a key.
class HttpError : public std::exception {
public:
    enum class Kind {
        timedOut,
        cannotConnect,
        hostNotFound,
        connectionLost,
        secureConnectionFailed,
        cancelled,
        redirectRefused,
        other
    };

    HttpError(Kind kind, QString message);
    Kind kind() const { return m_kind; }
    QString message() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

    static HttpError fromKind(Kind kind);

private:
    Kind m_kind;
    QString m_message;
    QByteArray m_utf8;
};

// Throws HttpError when a header value holds CR, LF or NUL, which would add or cut header lines.
void refuseUnsafeHeaderValues(const HttpHeaders& headers);

// Whether the request's headers or query carry a credential (an Authorization or API-key header,
// a cookie, a key or token in the query).
bool carriesCredential(const HttpRequest& request);

// Why a redirect from `from` to `to` may not be followed under `rule`; empty when it may.
QString redirectRefusal(const QUrl& from, const QUrl& to, HttpRedirects rule);

// Receives the status and headers of a streamed reply (empty body) before any of its body;
// returning false drops the body instead of handing it on.
using HttpHeadHandler = std::function<bool(const HttpResponse& head)>;
using HttpBodyHandler = std::function<void(const QByteArray& piece)>;

class HttpClient {
public:
    virtual ~HttpClient() = default;
    virtual QCoro::Task<HttpResponse> send(HttpRequest request) = 0;
    // The head, then each piece of the body as it arrives. Returns the head once the body has
    // ended; a transfer cut off after an accepted head still throws.
    // This default waits for the whole body and hands it over as one piece.
    virtual QCoro::Task<HttpResponse> sendStreamed(HttpRequest request, HttpHeadHandler onHead, HttpBodyHandler onBody);

    // The process client (over QNetworkAccessManager), used on the main thread.
    static HttpClient& shared();
};

class QNetworkAccessManager;

class QtHttpClient final : public HttpClient {
public:
    QtHttpClient();
    ~QtHttpClient() override;
    QCoro::Task<HttpResponse> send(HttpRequest request) override;
    QCoro::Task<HttpResponse> sendStreamed(HttpRequest request, HttpHeadHandler onHead,
                                           HttpBodyHandler onBody) override;

private:
    // One transfer, with no redirect followed.
    QCoro::Task<HttpResponse> sendOnce(HttpRequest request);
    QCoro::Task<HttpResponse> sendStreamedOnce(HttpRequest request, HttpHeadHandler onHead, HttpBodyHandler onBody);

    std::unique_ptr<QNetworkAccessManager> m_manager;
};
