/*
 * Declares the Brave Search client, its response model and its error type. A response nests three
 * levels deep, and the outer two are optional, so a caller has to test web and then results before
 * reading the list. search produces that response, and kind tells the client's own failures apart.
 */
#pragma once

#include "providers/SearchSupport.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class HttpClient;

struct BraveWebResult {
    QString title;
    QString url;
    QString description;
};

struct BraveWeb {
    // Absent and empty differ: the results text says "No results found." only when absent.
    std::optional<QList<BraveWebResult>> results;
};

struct BraveSearchResponse {
    std::optional<BraveWeb> web;

    // Throws searchjson::DecodeError.
    static BraveSearchResponse decode(const QByteArray& body);
};

class BraveClientError : public SearchClientError {
public:
    enum class Case { httpError, decodingError, invalidURL, invalidResponse };

    static BraveClientError httpError(int statusCode);
    static BraveClientError decodingError(const QString& description);
    static BraveClientError invalidURL();
    static BraveClientError invalidResponse();

    Case kind() const { return m_case; }
    // Meaningful for httpError only; the other factories set 0.
    int statusCode() const { return m_statusCode; }

private:
    BraveClientError(Case c, int statusCode, QString message);
    Case m_case;
    int m_statusCode;
};

class BraveAPIClient {
public:
    static constexpr const char* defaultBaseURL = "https://api.search.brave.com";

    explicit BraveAPIClient(QString apiKey, QString baseURL = QString::fromLatin1(defaultBaseURL));
    BraveAPIClient(QString apiKey, QString baseURL, HttpClient& http);

    // Throws BraveClientError, or the transport's HttpError unchanged.
    QCoro::Task<BraveSearchResponse> search(QString query) const;

    const QString& apiKey() const { return m_apiKey; }

private:
    QString m_apiKey;
    QString m_baseURL;
    // Not owned: the client it points to must outlive this object and any search still waiting for
    // its reply.
    HttpClient* m_http;
};
