#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// The providers' own failures. Transport and JSON errors are not wrapped: they reach the caller
// with their own types.
class AIError : public std::exception {
public:
    enum class Case {
        networkError,
        apiError,
        invalidAPIKey,
        invalidResponse,
        rateLimitExceeded,
        modelNotFound,
        insufficientCredits,
    };

    // The payload is the underlying error's description.
    static AIError networkError(const QString& underlyingDescription);
    // The answer was not an HTTP response at all.
    static AIError invalidHTTPResponse();
    static AIError apiError(const QString& text);
    static AIError invalidAPIKey() { return AIError(Case::invalidAPIKey, {}); }
    static AIError invalidResponse() { return AIError(Case::invalidResponse, {}); }
    static AIError rateLimitExceeded() { return AIError(Case::rateLimitExceeded, {}); }
    static AIError modelNotFound() { return AIError(Case::modelNotFound, {}); }
    static AIError insufficientCredits() { return AIError(Case::insufficientCredits, {}); }

    Case kind() const { return m_case; }
    QString payload() const { return m_payload; }
    QString errorDescription() const;
    QString message() const { return errorDescription(); }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    AIError(Case c, QString payload);

    Case m_case;
    QString m_payload;
    QByteArray m_utf8;
};
