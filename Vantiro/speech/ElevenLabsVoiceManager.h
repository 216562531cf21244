#pragma once

#include "common/Json.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <optional>

class HttpClient;

struct VoiceLabels {
    std::optional<QString> accent;
    std::optional<QString> gender;
    std::optional<QString> age;
    std::optional<QString> description;
    std::optional<QString> useCase;

    // Absent and null members read as none; providers::DecodingError for any other kind.
    static VoiceLabels fromJson(const JsonValue& json, const QStringList& path = {});
    // Only the members that hold a value.
    JsonValue toJson() const;
    bool operator==(const VoiceLabels&) const = default;
};

struct ElevenLabsVoice {
    QString voiceId;
    QString name;
    std::optional<QString> previewUrl;
    std::optional<QString> category;
    std::optional<VoiceLabels> labels;

    const QString& id() const { return voiceId; }
    // A premade voice: no category, or "premade" in any letter case.
    bool isPremade() const;

    static ElevenLabsVoice fromJson(const JsonValue& json, const QStringList& path = {});
    JsonValue toJson() const;
    bool operator==(const ElevenLabsVoice&) const = default;
};

// A successful voice-list reply. Members the records do not name are ignored.
struct VoicesResponse {
    QList<ElevenLabsVoice> voices;

    // Throws JSONError for a text that is no JSON, providers::DecodingError for one of the wrong shape.
    static VoicesResponse decode(const QByteArray& body);
    QByteArray encode() const;
};

// Asks ElevenLabs which voices a key can use. Made for one fetch.
class ElevenLabsVoiceManager {
public:
    static constexpr const char* defaultBaseURL = "https://api.elevenlabs.io/v1";
    static constexpr std::chrono::seconds idleTimeout{15};

    class VoiceManagerError : public std::exception {
    public:
        enum class Case { serverError, httpError, invalidResponse, invalidAPIKey, rateLimitExceeded };

        static VoiceManagerError serverError(int statusCode) { return {Case::serverError, statusCode}; }
        static VoiceManagerError httpError(int statusCode) { return {Case::httpError, statusCode}; }
        static VoiceManagerError invalidResponse() { return {Case::invalidResponse}; }
        static VoiceManagerError invalidAPIKey() { return {Case::invalidAPIKey}; }
        static VoiceManagerError rateLimitExceeded() { return {Case::rateLimitExceeded}; }

        Case kind() const { return m_case; }
        int statusCode() const { return m_statusCode; }
        QString message() const;
        const char* what() const noexcept override { return m_utf8.constData(); }

    private:
        VoiceManagerError(Case c, int statusCode = 0);
        Case m_case;
        int m_statusCode;
        QByteArray m_utf8;
    };

    explicit ElevenLabsVoiceManager(QString apiKey, QString baseURL = QString::fromLatin1(defaultBaseURL));
    ElevenLabsVoiceManager(QString apiKey, QString baseURL, HttpClient& http);

    const QString& apiKey() const { return m_apiKey; }
    const QString& baseURL() const { return m_baseURL; }

    // The voices, premade first, each group by name. Throws VoiceManagerError, JSONError or
    // providers::DecodingError, or the transport's HttpError unchanged.
    QCoro::Task<QList<ElevenLabsVoice>> fetchVoices() const;

    // Stable: premade voices first; within each group by name, compared by Unicode scalar
    // values after canonical composition.
    static QList<ElevenLabsVoice> sorted(QList<ElevenLabsVoice> voices);

private:
    QString m_apiKey;
    QString m_baseURL;
    HttpClient* m_http;
};
