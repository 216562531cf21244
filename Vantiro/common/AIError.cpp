/*
 * Turns provider failures into exceptions: each factory picks a case and payload, and the
 * constructor renders them into one readable text whose UTF-8 form what() hands out.
 */
#include "common/AIError.h"

AIError::AIError(Case c, QString payload) : m_case(c), m_payload(std::move(payload)) {
    // Runs after the members are set because errorDescription() reads them. Storing the bytes
    // gives what() a pointer that stays valid as long as the exception.
    m_utf8 = errorDescription().toUtf8();
}

AIError AIError::networkError(const QString& underlyingDescription) {
    return AIError(Case::networkError, underlyingDescription);
}

AIError AIError::invalidHTTPResponse() {
    return networkError(QStringLiteral("The operation could not be completed (Invalid response error 0)."));
}

AIError AIError::apiError(const QString& text) {
    return AIError(Case::apiError, text);
}

QString AIError::errorDescription() const {
    switch (m_case) {
    case Case::networkError:
        return QStringLiteral("Network error: ") + m_payload;
    case Case::apiError:
        return QStringLiteral("API error: ") + m_payload;
    case Case::invalidAPIKey:
        return QStringLiteral("Invalid API key");
    case Case::invalidResponse:
        return QStringLiteral("Invalid response from AI provider");
    case Case::rateLimitExceeded:
        return QStringLiteral("Rate limit exceeded");
    case Case::modelNotFound:
        return QStringLiteral("Model not found");
    case Case::insufficientCredits:
        return QStringLiteral("Insufficient API credits");
    }
    // Reached only by a value outside the enum; every named case returns above.
    return {};
}
