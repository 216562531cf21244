/*
 * Speaks a text by fetching MPEG audio over HTTP and handing the whole of it to an AudioManager.
 * speak() starts a coroutine that reads the key, builds the request, collects the streamed reply
 * and, should that fail, asks once more without streaming. Two things tie the steps together:
 * m_stopGeneration, compared after the waits so that a stop() ends older speaks, and m_inFlight,
 * through which stop() reaches requests under way. Ownership passes from the coroutine to
 * m_keepAlive when playback begins, and is let go when the AudioManager becomes idle.
 */
#include "speech/ElevenLabsProvider.h"

#include "speech/AudioManager.h"

#include "common/Json.h"
#include "common/UserSettings.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QUrl>

#include <cmath>

// The text is made once and kept, because what() hands out a pointer into it. errorDescription()
// reads the case and the status, which are both set by then.
ElevenTTSError::ElevenTTSError(Case c, int statusCode) : m_case(c), m_statusCode(statusCode) {
    m_utf8 = errorDescription().toUtf8();
}

QString ElevenTTSError::errorDescription() const {
    switch (m_case) {
    case Case::apiError:
        return QStringLiteral("ElevenLabs API error with status code: %1").arg(m_statusCode);
    case Case::invalidURL:
        return QStringLiteral("Invalid URL configuration");
    case Case::encodingError:
        return QStringLiteral("Failed to encode request data");
    case Case::invalidResponse:
        return QStringLiteral("Invalid response from ElevenLabs server");
    case Case::unauthorizedAPIKey:
        return QStringLiteral("Invalid API key. Please check your ElevenLabs API key configuration.");
    case Case::invalidRequest:
        return QStringLiteral("Invalid request. Please check your input text and parameters.");
    case Case::rateLimitExceeded:
        return QStringLiteral("Rate limit exceeded. Please try again later or upgrade your plan.");
    }
    // Reached only by a value outside the enum. Without a default label the compiler can warn when
    // a new case has no text.
    return {};
}

namespace {
// Only 200 passes, not the other 2xx codes. A 500, for example, becomes apiError(500), which keeps
// the number for its message.
void checkStatus(int status) {
    switch (status) {
    case 200:
        return;
    case 401:
        throw ElevenTTSError::unauthorizedAPIKey();
    case 422:
        throw ElevenTTSError::invalidRequest();
    case 429:
        throw ElevenTTSError::rateLimitExceeded();
    default:
        throw ElevenTTSError::apiError(status);
    }
}

struct Rule {
    QRegularExpression pattern;
    QString replacement;
};

const std::vector<Rule>& speechRules() {
    // Compiled once, on first use. The rules run in this order, each on the result of the one
    // before; \1 puts the captured digits in front of the unit, so "$20" becomes "20 dollars".
    static const std::vector<Rule> rules = {
        {QRegularExpression(QStringLiteral("Dr\\.")), QStringLiteral("Doctor")},
        {QRegularExpression(QStringLiteral("Mr\\.")), QStringLiteral("Mister")},
        {QRegularExpression(QStringLiteral("Mrs\\.")), QStringLiteral("Missus")},
        {QRegularExpression(QStringLiteral("Ms\\.")), QStringLiteral("Miss")},
        {QRegularExpression(QStringLiteral("Prof\\.")), QStringLiteral("Professor")},
        {QRegularExpression(QStringLiteral("&")), QStringLiteral("and")},
        {QRegularExpression(QStringLiteral("@")), QStringLiteral("at")},
        {QRegularExpression(QStringLiteral("%")), QStringLiteral("percent")},
        {QRegularExpression(QStringLiteral("#")), QStringLiteral("number")},
        {QRegularExpression(QStringLiteral("\\$([0-9]+)")), QStringLiteral("\\1 dollars")},
        {QRegularExpression(QStringLiteral("([0-9]+)\u00B0C")), QStringLiteral("\\1 degrees Celsius")},
        {QRegularExpression(QStringLiteral("([0-9]+)\u00B0F")), QStringLiteral("\\1 degrees Fahrenheit")},
    };
    return rules;
}
} // namespace

ElevenLabsProvider::ElevenLabsProvider(UserSettings& userSettings, QString baseURL)
    : ElevenLabsProvider(userSettings, std::move(baseURL), HttpClient::shared()) {}

ElevenLabsProvider::ElevenLabsProvider(UserSettings& userSettings, QString baseURL, HttpClient& http)
    : m_userSettings(userSettings), m_baseURL(std::move(baseURL)), m_http(http),
      m_audioManager(std::make_unique<AudioManager>()) {
    // The provider is no QObject, so the AudioManager is its own context. The provider owns it, so
    // the captured this outlives the connection.
    QObject::connect(m_audioManager.get(), &AudioManager::becameIdle, m_audioManager.get(),
                     [this] { releaseKeepAlive(); });
}

ElevenLabsProvider::~ElevenLabsProvider() = default;

QString ElevenLabsProvider::voiceId() const {
    const QString stored = m_userSettings.elevenLabsVoiceId();
    return stored.isEmpty() ? QString::fromLatin1(defaultVoiceId) : stored;
}

QString ElevenLabsProvider::prepareTextForSpeech(const QString& text) {
    // The Unicode option makes no-break spaces and the like count as whitespace too. Runs shrink
    // to one space before the rules apply: "Dr.  Lee owes $5" becomes "Doctor Lee owes 5 dollars".
    static const QRegularExpression whitespace(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    QString prepared = text;
    prepared.replace(whitespace, QStringLiteral(" "));
    for (const Rule& rule : speechRules())
        prepared.replace(rule.pattern, rule.replacement);
    return prepared.trimmed();
}

QCoro::Task<QString> ElevenLabsProvider::readKey() {
    const auto reading = m_userSettings.readFromKeychain(QString::fromLatin1(keyAccount));
    const UserSettings::KeychainRead read = co_await reading;
    // Without a key no request is built or sent. Under speak() this is one more silent failure:
    // the plain attempt reads the key again and ends the same way.
    if (read.text.isEmpty())
        throw ElevenTTSError::unauthorizedAPIKey();
    co_return read.text;
}

HttpRequest ElevenLabsProvider::makeRequest(const QString& text, const std::optional<QString>& voiceId, bool streaming,
                                            const QString& key) {
    // A voice passed in is used as it is, even when empty; only nullopt falls back to the stored
    // or default one. Encoding turns "a/b" into "a%2Fb", so it cannot add a path segment.
    const QString voice = voiceId.value_or(this->voiceId());

    // The voice is one path segment, whatever characters it holds.
    QString address =
        m_baseURL + QStringLiteral("/text-to-speech/") + QString::fromLatin1(QUrl::toPercentEncoding(voice));
    if (streaming)
        address += QStringLiteral("/stream");
    // Strict mode rejects a malformed base address instead of repairing it. Scheme and host are
    // tested as well, since a relative URL still counts as valid.
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        throw ElevenTTSError::invalidURL();

    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Accept", "audio/mpeg"}, {"Content-Type", "application/json"}, {"xi-api-key", key.toUtf8()}};
    if (streaming)
        request.headers.append(qMakePair(QByteArray("Connection"), QByteArray("keep-alive")));
    request.idleTimeout = streaming ? streamingIdleTimeout : plainIdleTimeout;

    const double stability = m_userSettings.elevenLabsVoiceStability();
    const double similarity = m_userSettings.elevenLabsVoiceClarity();
    const double style = m_userSettings.elevenLabsVoiceStyle();
    // JSON has no spelling for these.
    if (!std::isfinite(stability) || !std::isfinite(similarity) || !std::isfinite(style))
        throw ElevenTTSError::encodingError();
    JsonValue body;
    body["text"] = utf8(text);
    body["model_id"] = modelId;
    body["voice_settings"] = {
        {"stability", stability}, {"similarity_boost", similarity}, {"style", style}, {"use_speaker_boost", false}};
    try {
        request.body = writeJSON(body);
    } catch (const JSONError&) {
        throw ElevenTTSError::encodingError();
    }
    // Comes after the headers are complete, so that the check covers the key as well.
    refuseUnsafeHeaderValues(request.headers);
    return request;
}

// The request and the list share one abort handle: stop() uses the list to reach a request that
// has been moved into the client. Each track() needs an untrack() on both the normal and the
// throwing path, or the list would grow.
std::shared_ptr<HttpAbort> ElevenLabsProvider::track(HttpRequest& request) {
    auto abort = std::make_shared<HttpAbort>();
    request.abort = abort;
    m_inFlight.append(abort);
    return abort;
}

void ElevenLabsProvider::untrack(const std::shared_ptr<HttpAbort>& abort) {
    m_inFlight.removeOne(abort);
}

QCoro::Task<void> ElevenLabsProvider::streamSpeech(QString text, std::optional<QString> voiceId,
                                                   std::function<void(const QByteArray&)> onChunk) {
    const auto reading = readKey();
    const QString key = co_await reading;
    HttpRequest request = makeRequest(text, voiceId, true, key);
    const std::shared_ptr<HttpAbort> abort = track(request);
    QByteArray chunk;
    // Cuts the network's pieces into blocks of exactly chunkSize, carrying the rest over to the
    // next piece. A first piece of 20000 bytes gives two blocks of 8192 and leaves 3616 in chunk.
    const auto collect = [&chunk, &onChunk](const QByteArray& piece) {
        qsizetype at = 0;
        while (at < piece.size()) {
            const qsizetype take = std::min(chunkSize - chunk.size(), piece.size() - at);
            chunk.append(piece.constData() + at, take);
            at += take;
            if (chunk.size() == chunkSize) {
                onChunk(chunk);
                chunk.clear();
            }
        }
    };
    HttpResponse head;
    try {
        // The body of a failed reply is of no use: it is dropped, not collected.
        // Named first: g++ 12 destroys a temporary of an awaited expression twice.
        const HttpHeadHandler acceptOnlyOK = [](const HttpResponse& h) { return h.status == 200; };
        auto sending = m_http.sendStreamed(std::move(request), acceptOnlyOK, collect);
        head = co_await sending;
    } catch (...) {
        untrack(abort);
        throw;
    }
    untrack(abort);
    // Checked before the remainder goes out, so a refused reply throws without giving onChunk
    // anything. If the connection breaks midway, full blocks have already been handed over and the
    // remainder is lost.
    checkStatus(head.status);
    if (!chunk.isEmpty())
        onChunk(chunk);
}

QCoro::Task<QByteArray> ElevenLabsProvider::synthesizeSpeech(QString text, std::optional<QString> voiceId) {
    const auto reading = readKey();
    const QString key = co_await reading;
    HttpRequest request = makeRequest(text, voiceId, false, key);
    const std::shared_ptr<HttpAbort> abort = track(request);
    HttpResponse response;
    try {
        response = co_await m_http.send(std::move(request));
    } catch (...) {
        untrack(abort);
        throw;
    }
    untrack(abort);
    checkStatus(response.status);
    co_return response.body;
}

QCoro::Task<void> ElevenLabsProvider::speakWithStreaming(QString text) {
    // Read before the first wait, so a stop() at any later point makes the numbers differ.
    const quint64 generation = m_stopGeneration;
    QByteArray buffer;
    // Carries the outcome out of the try block, because C++ does not allow co_await inside a catch
    // handler.
    bool streamed = false;
    try {
        const auto keep = [&buffer](const QByteArray& chunk) { buffer += chunk; };
        auto streaming = streamSpeech(prepareTextForSpeech(text), std::nullopt, keep);
        co_await streaming;
        streamed = true;
    } catch (...) {
        // Any failure of the stream gets one plain request; failures stay silent.
    }
    // A stop() since this speak began abandons it: no second request, nothing played.
    if (generation != m_stopGeneration)
        co_return;
    // A stream that succeeded but brought no audio plays nothing and is not asked for again. After
    // a failed stream the partial buffer is ignored, and the plain request fetches the whole text
    // anew.
    if (streamed) {
        if (!buffer.isEmpty())
            playWhenCurrent(buffer, generation);
        co_return;
    }
    QByteArray audio;
    try {
        audio = co_await synthesizeSpeech(prepareTextForSpeech(text), std::nullopt);
    } catch (...) {
        co_return;
    }
    playWhenCurrent(audio, generation);
}

void ElevenLabsProvider::playWhenCurrent(const QByteArray& audio, quint64 generation) {
    if (generation != m_stopGeneration)
        return;
    // Set before play(), since becameIdle can only release what is already held. Audio that cannot
    // be decoded also ends in becameIdle, so the hold does not outlast a failed play.
    m_keepAlive = weak_from_this().lock();
    m_audioManager->play(audio);
}

void ElevenLabsProvider::releaseKeepAlive() {
    if (!m_keepAlive)
        return;
    // Let go later: this may be the last owner, and we are inside our own AudioManager's signal.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [keep = std::move(m_keepAlive)] {}, Qt::QueuedConnection);
    m_keepAlive.reset();
}

// Static, with the pointer taken by value, so that the coroutine's own frame owns the provider
// across every wait. A member coroutine would hold no more than a bare this.
QCoro::Task<void> ElevenLabsProvider::run(std::shared_ptr<ElevenLabsProvider> self, QString text) {
    co_await self->speakWithStreaming(std::move(text));
}

void ElevenLabsProvider::speak(const QString& text) {
    std::shared_ptr<ElevenLabsProvider> self = weak_from_this().lock();
    Q_ASSERT_X(self, "ElevenLabsProvider::speak", "the provider must be made with std::make_shared");
    if (!self)
        return;
    // Runs on by itself; it holds the provider until it is done.
    run(std::move(self), text);
}

void ElevenLabsProvider::stop() {
    // Aborting can finish a speak that holds the last reference, so this one keeps the object
    // alive to the end of the function.
    const std::shared_ptr<ElevenLabsProvider> guard = weak_from_this().lock();
    // Must come before the aborts. An aborted stream resumes inside abort(), and with the old
    // number still in place it would take the abort for an ordinary failure and send the plain
    // request.
    ++m_stopGeneration;
    // A copy: an abort resumes its request at once, which takes it off the list.
    const QList<std::shared_ptr<HttpAbort>> inFlight = m_inFlight;
    for (const auto& abort : inFlight)
        abort->abort();
    m_audioManager->stop();
    releaseKeepAlive();
}
