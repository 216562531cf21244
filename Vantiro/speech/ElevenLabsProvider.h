#pragma once

#include "speech/SpeechProviderProtocol.h"

#include "platform/HttpClient.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class AudioManager;
class UserSettings;

class ElevenTTSError : public std::exception {
public:
    enum class Case {
        apiError,
        invalidURL,
        encodingError,
        invalidResponse,
        unauthorizedAPIKey,
        invalidRequest,
        rateLimitExceeded
    };

    static ElevenTTSError apiError(int statusCode) { return {Case::apiError, statusCode}; }
    static ElevenTTSError invalidURL() { return {Case::invalidURL}; }
    static ElevenTTSError encodingError() { return {Case::encodingError}; }
    static ElevenTTSError invalidResponse() { return {Case::invalidResponse}; }
    static ElevenTTSError unauthorizedAPIKey() { return {Case::unauthorizedAPIKey}; }
    static ElevenTTSError invalidRequest() { return {Case::invalidRequest}; }
    static ElevenTTSError rateLimitExceeded() { return {Case::rateLimitExceeded}; }

    Case kind() const { return m_case; }
    int statusCode() const { return m_statusCode; }
    QString errorDescription() const;
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    ElevenTTSError(Case c, int statusCode = 0);
    Case m_case;
    int m_statusCode;
    QByteArray m_utf8;
};

// Speaks through the ElevenLabs text-to-speech service and plays the audio with its own
// AudioManager. Made through std::make_shared: a speak under way keeps the provider alive until
// its audio has played or stop() is called, also after its owner has let go of it.
class ElevenLabsProvider final : public SpeechProviderProtocol,
                                 public std::enable_shared_from_this<ElevenLabsProvider> {
public:
    static constexpr const char* defaultBaseURL = "https://api.elevenlabs.io/v1";
    static constexpr const char* defaultVoiceId = "pNInz6obpgDQGcFmaJgB";
    static constexpr const char* modelId = "eleven_flash_v2_5";
    static constexpr const char* keyAccount = "api-key-elevenlabs";
    static constexpr std::chrono::seconds streamingIdleTimeout{30};
    static constexpr std::chrono::seconds plainIdleTimeout{60};
    static constexpr qsizetype chunkSize = 8192;

    explicit ElevenLabsProvider(UserSettings& userSettings, QString baseURL = QString::fromLatin1(defaultBaseURL));
    ElevenLabsProvider(UserSettings& userSettings, QString baseURL, HttpClient& http);
    ~ElevenLabsProvider() override;

    void speak(const QString& text) override;
    // Silences the audio playing now and abandons every speak asked for before: requests under
    // way are aborted and audio still to come is dropped.
    void stop() override;
    QString name() const override { return QStringLiteral("ElevenLabs"); }

    UserSettings& userSettings() const { return m_userSettings; }
    const QString& baseURL() const { return m_baseURL; }
    AudioManager& audioManager() const { return *m_audioManager; }

    // The stored voice, or the fixed default when none is stored.
    QString voiceId() const;
    static QString prepareTextForSpeech(const QString& text);

    // Throw ElevenTTSError, or the transport's HttpError unchanged.
    QCoro::Task<void> streamSpeech(QString text, std::optional<QString> voiceId,
                                   std::function<void(const QByteArray&)> onChunk);
    QCoro::Task<QByteArray> synthesizeSpeech(QString text, std::optional<QString> voiceId);
    // The work of one speak: streamed request, one plain request after any failure, then playback.
    QCoro::Task<void> speakWithStreaming(QString text);

private:
    // The key, read off the GUI thread; unauthorizedAPIKey when there is none.
    QCoro::Task<QString> readKey();
    HttpRequest makeRequest(const QString& text, const std::optional<QString>& voiceId, bool streaming,
                            const QString& key);
    std::shared_ptr<HttpAbort> track(HttpRequest& request);
    void untrack(const std::shared_ptr<HttpAbort>& abort);
    void playWhenCurrent(const QByteArray& audio, quint64 generation);
    void releaseKeepAlive();
    static QCoro::Task<void> run(std::shared_ptr<ElevenLabsProvider> self, QString text);

    UserSettings& m_userSettings;
    QString m_baseURL;
    HttpClient& m_http;
    std::unique_ptr<AudioManager> m_audioManager;
    // Raised by stop(): a speak started under an older value is abandoned.
    quint64 m_stopGeneration = 0;
    QList<std::shared_ptr<HttpAbort>> m_inFlight;
    // Held while our audio plays, so that a provider its owner dropped is still heard.
    std::shared_ptr<ElevenLabsProvider> m_keepAlive;
};
