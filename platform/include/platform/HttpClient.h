#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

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
    enum class Kind { timedOut, cannotConnect, hostNotFound, connectionLost, secureConnectionFailed, cancelled, other };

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

class HttpClient {
public:
    virtual ~HttpClient() = default;
    virtual QCoro::Task<HttpResponse> send(HttpRequest request) = 0;

    // The process client (over QNetworkAccessManager), used on the main thread.
    static HttpClient& shared();
};

class QNetworkAccessManager;

class QtHttpClient final : public HttpClient {
public:
    QtHttpClient();
    ~QtHttpClient() override;
    QCoro::Task<HttpResponse> send(HttpRequest request) override;

private:
    std::unique_ptr<QNetworkAccessManager> m_manager;
};
