/*
 * Declares the Tavily search client with its request, reply and error types.
 * `TavilyAPIClient::search` fills a `TavilySearchRequest` and yields a `TavilySearchResponse` with
 * one `TavilyResult` per hit. Members the service may leave out are optionals, while the plain
 * strings of a result must be present for decoding to succeed.
 */
#pragma once

#include "providers/SearchSupport.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

class HttpClient;

struct TavilySearchRequest {
    QString apiKey;
    QString query;
    // `search()` sets only the key, the query and the result count, so this default and the three
    // flags below go out as they stand.
    QString searchDepth = QStringLiteral("basic");
    bool includeAnswer = true;
    bool includeImages = false;
    bool includeRawContent = false;
    int maxResults = 5;

    QByteArray encoded() const;
};

struct TavilyResult {
    QString title;
    QString url;
    QString content;
    std::optional<QString> rawContent;
    std::optional<double> score;
    std::optional<QString> publishedDate;
};

struct TavilySearchResponse {
    std::optional<QString> answer;
    std::optional<QString> query;
    std::optional<double> responseTime;
    std::optional<QStringList> images;
    std::optional<QStringList> followUpQuestions;
    QList<TavilyResult> results;

    // Throws searchjson::DecodeError.
    static TavilySearchResponse decode(const QByteArray& body);
};

class TavilyClientError : public SearchClientError {
public:
    enum class Case { httpError, decodingError, invalidResponse };

    static TavilyClientError httpError(int statusCode);
    static TavilyClientError decodingError(const QString& description);
    static TavilyClientError invalidResponse();

    Case kind() const { return m_case; }
    // The status of the reply for `httpError`, and 0 for the other two cases.
    int statusCode() const { return m_statusCode; }

private:
    TavilyClientError(Case c, int statusCode, QString message);
    Case m_case;
    int m_statusCode;
};

class TavilyAPIClient {
public:
    static constexpr const char* defaultBaseURL = "https://api.tavily.com";

    explicit TavilyAPIClient(QString apiKey, QString baseURL = QString::fromLatin1(defaultBaseURL));
    TavilyAPIClient(QString apiKey, QString baseURL, HttpClient& http);

    // Throws TavilyClientError, or the transport's HttpError unchanged.
    QCoro::Task<TavilySearchResponse> search(QString query, int maxResults) const;

    const QString& apiKey() const { return m_apiKey; }

private:
    QString m_apiKey;
    QString m_baseURL;
    // Not owned, and set from a reference in the constructor, so it is not null.
    HttpClient* m_http;
};
