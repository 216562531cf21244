#pragma once

#include "providers/SearchSupport.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class HttpClient;

struct GoogleSearchQuery {
    QString title;
    QString totalResults;
    QString searchTerms;
    qint64 count = 0;
    qint64 startIndex = 0;
};

struct GoogleSearchQueries {
    std::optional<QList<GoogleSearchQuery>> request;
    std::optional<QList<GoogleSearchQuery>> nextPage;
};

struct GoogleSearchItem {
    QString title;
    QString link;
    QString displayLink;
    QString snippet;
};

struct GoogleSearchResponse {
    // Absent and empty differ: the results text says "No results found." only when absent.
    std::optional<QList<GoogleSearchItem>> items;
    std::optional<GoogleSearchQueries> queries;

    // Throws searchjson::DecodeError.
    static GoogleSearchResponse decode(const QByteArray& body);
};

class GoogleClientError : public SearchClientError {
public:
    enum class Case { httpError, decodingError, invalidURL, invalidResponse };

    static GoogleClientError httpError(int statusCode);
    static GoogleClientError decodingError(const QString& description);
    static GoogleClientError invalidURL();
    static GoogleClientError invalidResponse();

    Case kind() const { return m_case; }
    int statusCode() const { return m_statusCode; }

private:
    GoogleClientError(Case c, int statusCode, QString message);
    Case m_case;
    int m_statusCode;
};

class GoogleSearchAPIClient {
public:
    static constexpr const char* defaultBaseURL = "https://www.googleapis.com";

    // The search-engine identifier used when the user stored none: a build setting, empty unless
    // the build names one (a request without one is refused by the service).
    static QString defaultSearchEngineId();

    GoogleSearchAPIClient(QString apiKey, QString searchEngineId,
                          QString baseURL = QString::fromLatin1(defaultBaseURL));
    GoogleSearchAPIClient(QString apiKey, QString searchEngineId, QString baseURL, HttpClient& http);

    // Throws GoogleClientError, or the transport's HttpError unchanged.
    QCoro::Task<GoogleSearchResponse> search(QString query, int num) const;

    const QString& apiKey() const { return m_apiKey; }
    const QString& searchEngineId() const { return m_searchEngineId; }

private:
    QString m_apiKey;
    QString m_searchEngineId;
    QString m_baseURL;
    HttpClient* m_http;
};
