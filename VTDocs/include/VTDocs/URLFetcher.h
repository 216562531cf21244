#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <stop_token>

class HttpClient;

// A failed page fetch. Fetch errors reach the facade's caller as they are, not as VTDocsError.
class URLFetcherError : public std::exception {
public:
    enum class Kind { networkError, invalidStatusCode, unexpectedError, invalidURL, invalidResponse, noData };

    static URLFetcherError networkError(std::exception_ptr underlying);
    static URLFetcherError invalidStatusCode(int status);
    static URLFetcherError unexpectedError(std::exception_ptr underlying);
    static URLFetcherError invalidURL() { return URLFetcherError(Kind::invalidURL); }
    static URLFetcherError invalidResponse() { return URLFetcherError(Kind::invalidResponse); }
    static URLFetcherError noData() { return URLFetcherError(Kind::noData); }

    Kind kind() const { return m_kind; }
    int statusCode() const { return m_status; }
    std::exception_ptr underlying() const { return m_underlying; }

    QString localizedDescription() const { return m_description; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    explicit URLFetcherError(Kind kind, int status = 0, std::exception_ptr underlying = nullptr);

    Kind m_kind;
    int m_status;
    std::exception_ptr m_underlying;
    QString m_description;
    QByteArray m_utf8;
};

// A limit of the fetch was passed (the body cap); carried inside URLFetcherError networkError.
class FetchLimitError : public std::exception {
public:
    explicit FetchLimitError(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    QString message() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// Downloads a web page as UTF-8 text: one plain GET through the HTTP client (redirects followed),
// status 200 to 299.
class URLFetcher {
public:
    struct Limits {
        std::chrono::milliseconds transferTimeout{std::chrono::seconds(30)};
        qint64 maximumBodySize = 32 * 1024 * 1024;
    };

    // Through HttpClient::shared(), with the default limits.
    static QCoro::Task<QString> fetchHTML(QUrl url, std::stop_token stop = {});
    // Builds a URL from the text first; a text that is no URL fails with invalidURL before loading.
    static QCoro::Task<QString> fetchHTML(QString text, std::stop_token stop = {});

    static QCoro::Task<QString> fetchHTML(QUrl url, HttpClient* client, Limits limits, std::stop_token stop = {});
};
