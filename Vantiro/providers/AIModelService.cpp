/*
 * Fetches a provider's model list, narrows it to models the catalogue already knows, ranks them
 * and stores them in that catalogue. loadModels picks the provider's fetch method, which sends one
 * GET through the shared fetch helper and hands the body to that provider's parser. The parsers
 * check the JSON strictly, filter the entries and sort them by the provider's score function.
 * Failures travel as exceptions up to loadModels, which logs them and puts the built-in list in
 * place for a known provider. Loading state and error message are published by signals, the
 * finished update by the onModelsUpdated callback.
 */
#include "providers/AIModelService.h"

#include "common/Json.h"

#include "platform/Console.h"

#include <QPointer>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

// what() stays this general text for every kind; the specific wording comes from description().
ModelListError::ModelListError(Kind kind) : std::runtime_error("model list fetch failed"), m_kind(kind) {}

QString ModelListError::description() const {
    switch (m_kind) {
    case Kind::unsupportedURL:
        return QStringLiteral("unsupported URL");
    case Kind::badURL:
        return QStringLiteral("bad URL");
    case Kind::badServerResponse:
        return QStringLiteral("bad server response");
    case Kind::cannotDecode:
        return QStringLiteral("The data couldn't be read because it isn't in the correct format.");
    }
    // Reached only by a value outside the four kinds, since each of them returns above.
    return {};
}

namespace {

// Plain, case-sensitive substring search: callers pass lower-cased text and lower-case needles,
// and a needle matches in the middle of a word too.
bool containsAny(const QString& text, std::initializer_list<const char*> needles) {
    return std::any_of(needles.begin(), needles.end(), [&](const char* n) { return text.contains(QLatin1String(n)); });
}

// The catalogue acts as an allow-list: an answer can narrow the built-in models but never add one.
// The comparison is exact, so parsers pass the id in its original case.
bool isBuiltIn(const QString& provider, const QString& id) {
    const QList<AIModel> base = AIModels::builtInModels(provider);
    return std::any_of(base.begin(), base.end(), [&](const AIModel& m) { return m.id == id; });
}

// Highest score first. The sort is stable, so models with equal scores stay in the order the
// provider sent them.
QList<AIModel> ranked(QList<AIModel> models, int (*score)(const QString&)) {
    std::stable_sort(models.begin(), models.end(),
                     [&](const AIModel& a, const AIModel& b) { return score(a.id) > score(b.id); });
    return models;
}

// Strict readers: a missing required member or one of another JSON type fails the whole answer.
const JsonValue& member(const JsonValue& object, const char* key) {
    if (!object.is_object() || !object.contains(key))
        throw ModelListError(ModelListError::Kind::cannotDecode);
    return object.at(key);
}

// Also called with its result ignored, purely to check that the member exists and is a string.
QString text(const JsonValue& object, const char* key) {
    const JsonValue& v = member(object, key);
    if (!v.is_string())
        throw ModelListError(ModelListError::Kind::cannotDecode);
    return qstr(v);
}

// Absent and null are both accepted. It relies on an earlier strict reader having established that
// this is a JSON object.
void optionalText(const JsonValue& object, const char* key) {
    if (object.contains(key) && !object.at(key).is_null() && !object.at(key).is_string())
        throw ModelListError(ModelListError::Kind::cannotDecode);
}

// Checks only; the number itself isn't used. A fraction or a quoted number is refused.
void integer(const JsonValue& object, const char* key) {
    if (!member(object, key).is_number_integer())
        throw ModelListError(ModelListError::Kind::cannotDecode);
}

void flag(const JsonValue& object, const char* key) {
    if (!member(object, key).is_boolean())
        throw ModelListError(ModelListError::Kind::cannotDecode);
}

const JsonValue& list(const JsonValue& object, const char* key) {
    const JsonValue& v = member(object, key);
    if (!v.is_array())
        throw ModelListError(ModelListError::Kind::cannotDecode);
    return v;
}

// Turns a syntax error into the same error as a wrong shape, so callers handle one kind for any
// unreadable body.
JsonValue parse(const QByteArray& body) {
    try {
        return parseJSON(body);
    } catch (const JSONError&) {
        throw ModelListError(ModelListError::Kind::cannotDecode);
    }
}

// Every entry is checked in full before the filters run, so one malformed entry fails the whole
// list even if that model would have been skipped.
QList<AIModel> parseOpenAIModels(const QByteArray& body) {
    const JsonValue root = parse(body);
    text(root, "object");
    QList<AIModel> kept;
    for (const JsonValue& entry : list(root, "data")) {
        const QString id = text(entry, "id");
        const QString object = text(entry, "object");
        integer(entry, "created");
        const QString ownedBy = text(entry, "owned_by");
        if (entry.contains("permission") && !entry.at("permission").is_null()) {
            for (const JsonValue& p : list(entry, "permission")) {
                text(p, "id");
                text(p, "object");
                integer(p, "created");
                for (const char* key : {"allow_create_engine", "allow_sampling", "allow_logprobs",
                                        "allow_search_indices", "allow_view", "allow_fine_tuning", "is_blocking"})
                    flag(p, key);
                text(p, "organization");
                optionalText(p, "group");
            }
        }
        optionalText(entry, "root");
        optionalText(entry, "parent");

        const QString lower = id.toLower();
        if (!isBuiltIn(QStringLiteral("openai"), id) || object != QLatin1String("model"))
            continue;
        // Applied after the catalogue check, so it also drops built-in models: an id with "nano"
        // in it goes even when the catalogue lists it.
        if (containsAny(lower, {"embedding",    "whisper",       "tts",           "dall-e",       "babbage",
                                "davinci",      "curie",         "ada",           "text-davinci", "text-curie",
                                "text-babbage", "text-ada",      "code-davinci",  "code-cushman", "codex",
                                "gpt-3.5",      "transcribe",    "deep-research", "realtime",     "audio-preview",
                                "nano",         "search-preview"}))
            continue;
        // Two ways in: a known family name with an owner containing "openai", or "gpt-4" in the id
        // whoever owns it. So "o3" owned by "system" is dropped, while "gpt-4o" owned by "system"
        // stays.
        const bool byOpenAI = ownedBy.toLower().contains(QLatin1String("openai")) &&
                              containsAny(lower, {"gpt-", "chatgpt", "o1", "o3", "o4"});
        if (!byOpenAI && !lower.contains(QLatin1String("gpt-4")))
            continue;
        // Values are matched to AIModel's members by position, so the order matters. For
        // "gpt-4o-mini" the two tests give true and false.
        kept.append({id, id, lower.contains(QLatin1String("mini")), lower.contains(QLatin1String("o1")), true});
    }
    return ranked(kept, &AIModelService::openAIScore);
}

QList<AIModel> parseAnthropicModels(const QByteArray& body) {
    const JsonValue root = parse(body);
    // Matches ids ending in a hyphen and exactly eight digits: "claude-3-opus-12345678" captures
    // "claude-3-opus". Static, so the pattern is built once.
    static const QRegularExpression dated(QStringLiteral("^(.+)-\\d{8}$"));
    QList<AIModel> kept;
    for (const JsonValue& entry : list(root, "data")) {
        const QString id = text(entry, "id");
        optionalText(entry, "display_name");
        text(entry, "type");
        const QString lower = id.toLower();
        if (!isBuiltIn(QStringLiteral("anthropic"), id))
            continue;
        if (containsAny(lower, {"embedding", "vision-only", "audio", "translate", "deprecated", "legacy", "unsafe"}))
            continue;
        if (!containsAny(lower, {"claude-3", "claude-2", "claude-1", "claude-instant", "claude-sonnet", "claude-opus",
                                 "claude-haiku", "claude-4"}))
            continue;
        // Only the name loses the numeric suffix; the id keeps it, because that is the form the
        // catalogue was matched against.
        const QRegularExpressionMatch match = dated.match(id);
        const QString name = match.hasMatch() ? match.captured(1) : id;
        kept.append({id, name, lower.contains(QLatin1String("haiku")), lower.contains(QLatin1String("opus")), true});
    }
    return ranked(kept, &AIModelService::anthropicScore);
}

QList<AIModel> parseGeminiModels(const QByteArray& body) {
    const JsonValue root = parse(body);
    QList<AIModel> kept;
    for (const JsonValue& entry : list(root, "models")) {
        QString id = text(entry, "name");
        text(entry, "displayName");
        optionalText(entry, "description");
        bool generates = false;
        // The loop doesn't stop at the first match, so a non-string later in the array still fails
        // the answer. The comparison is exact: "streamGenerateContent" doesn't count.
        for (const JsonValue& method : list(entry, "supportedGenerationMethods")) {
            if (!method.is_string())
                throw ModelListError(ModelListError::Kind::cannotDecode);
            generates = generates || method.get_ref<const std::string&>() == "generateContent";
        }
        // The answer may prefix ids, as in "models/gemini-2.0-flash"; the 7 is the length of
        // "models/". This has to come before the catalogue check, which compares bare ids.
        if (id.startsWith(QLatin1String("models/")))
            id = id.mid(7);
        if (!isBuiltIn(QStringLiteral("gemini"), id) || !generates)
            continue;
        // "gemini-2.5-flash" gives true and false here, "gemini-2.5-flash-lite" gives true for
        // both.
        kept.append({id, id, id.contains(QLatin1String("flash")),
                     id.contains(QLatin1String("2.0")) || id.contains(QLatin1String("2.5-flash-lite")), true});
    }
    return ranked(kept, &AIModelService::geminiScore);
}

HttpHeaders openAIHeaders(const QString& key) {
    return {{"Authorization", "Bearer " + key.toUtf8()}, {"Content-Type", "application/json"}};
}

// Anthropic reads the key from its own header rather than a bearer token, and requires the version
// header with each request.
HttpHeaders anthropicHeaders(const QString& key) {
    return {{"x-api-key", key.toUtf8()}, {"anthropic-version", "2023-06-01"}, {"Content-Type", "application/json"}};
}

// The key goes in a header: an address carrying it would end up in logs and error texts.
HttpHeaders geminiHeaders(const QString& key) {
    return {{"x-goog-api-key", key.toUtf8()}, {"Content-Type", "application/json"}};
}

} // namespace

AIModelService::AIModelService(QObject* parent) : AIModelService(Hosts{}, HttpClient::shared(), parent) {}

// The client is held by reference and not owned: it must outlive this service and its running
// requests.
AIModelService::AIModelService(Hosts hosts, HttpClient& client, QObject* parent)
    : QObject(parent), m_hosts(std::move(hosts)), m_client(client) {}

// Signals only on a real change, so repeated calls with the same value are silent.
void AIModelService::setLoading(bool loading) {
    if (m_isLoading == loading)
        return;
    m_isLoading = loading;
    Q_EMIT isLoadingChanged(loading);
}

void AIModelService::setErrorMessage(std::optional<QString> message) {
    if (m_errorMessage == message)
        return;
    m_errorMessage = std::move(message);
    Q_EMIT errorMessageChanged();
}

// Provider and key are taken by value because the coroutine can outlast the caller's strings while
// it is suspended.
QCoro::Task<void> AIModelService::loadModels(QString provider, QString apiKey) {
    if (apiKey.isEmpty())
        co_return;
    QPointer<AIModelService> self(this);
    setLoading(true);
    setErrorMessage(std::nullopt);
    // Empty optional means failure. A list that came out empty after filtering still counts as
    // success and replaces the stored one.
    std::optional<QList<AIModel>> fetched;
    QString failure;
    try {
        if (provider == QLatin1String("openai"))
            fetched = co_await fetchOpenAIModels(apiKey);
        else if (provider == QLatin1String("anthropic"))
            fetched = co_await fetchAnthropicModels(apiKey);
        else if (provider == QLatin1String("gemini"))
            fetched = co_await fetchGeminiModels(apiKey);
        else
            throw ModelListError(ModelListError::Kind::unsupportedURL);
    } catch (const ModelListError& e) {
        // This handler must precede the one for std::exception, its base, or only the general
        // what() text would be logged.
        failure = e.description();
    } catch (const HttpError& e) {
        failure = e.message();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // The owner may have gone while the request ran; its catalogue still takes the answer.
    if (fetched) {
        *AIModels::storedModels(provider) = *fetched;
        if (self && self->onModelsUpdated)
            self->onModelsUpdated(provider);
        // Tested again because the callback has run since the last check and may have destroyed
        // the service.
        if (self) {
            self->setErrorMessage(std::nullopt);
            self->setLoading(false);
        }
        co_return;
    }
    Console::line(QStringLiteral("⚠️ Failed to fetch models for ") + provider + QStringLiteral(": ") + failure);
    const char* name = provider == QLatin1String("openai")      ? "OpenAI"
                       : provider == QLatin1String("anthropic") ? "Anthropic"
                       : provider == QLatin1String("gemini")    ? "Gemini"
                                                                : nullptr;
    // An unknown provider has no built-in list to restore, so the catalogue is left alone; the
    // callback and error message still follow.
    if (name) {
        Console::line(QStringLiteral("📋 Using fallback %1 models list").arg(QLatin1String(name)));
        *AIModels::storedModels(provider) = AIModels::builtInModels(provider);
    }
    if (!self)
        co_return;
    if (self->onModelsUpdated)
        self->onModelsUpdated(provider);
    // Views get this fixed text, while the actual cause goes only to the console. It is set before
    // loading ends, so a listener to isLoadingChanged(false) already finds it.
    self->setErrorMessage(failureMessage);
    self->setLoading(false);
}

QCoro::Task<QByteArray> AIModelService::fetch(QString address, HttpHeaders headers) {
    const QUrl url(address, QUrl::StrictMode);
    // Catches a bad host setting before any request is sent: an empty host leaves "/v1/models",
    // which has no scheme.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        throw ModelListError(ModelListError::Kind::badURL);
    HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.headers = std::move(headers);
    request.timeout = requestTimeout;
    // Members are read only before the wait; afterwards the coroutine uses locals alone, so the
    // service may be destroyed while the request runs.
    HttpClient& client = m_client;
    const HttpResponse response = co_await client.send(std::move(request));
    // Any other status, other 2xx codes included, is a failure, and its body is not read.
    // Transport errors pass through as HttpError.
    if (response.status != 200)
        throw ModelListError(ModelListError::Kind::badServerResponse);
    co_return response.body;
}

QCoro::Task<QList<AIModel>> AIModelService::fetchOpenAIModels(QString apiKey) {
    // The path is appended as is, so a configured host must not end in a slash.
    const QByteArray body = co_await fetch(m_hosts.openai + QStringLiteral("/v1/models"), openAIHeaders(apiKey));
    co_return parseOpenAIModels(body);
}

QCoro::Task<QList<AIModel>> AIModelService::fetchAnthropicModels(QString apiKey) {
    const QByteArray body = co_await fetch(m_hosts.anthropic + QStringLiteral("/v1/models"), anthropicHeaders(apiKey));
    co_return parseAnthropicModels(body);
}

QCoro::Task<QList<AIModel>> AIModelService::fetchGeminiModels(QString apiKey) {
    const QByteArray body = co_await fetch(m_hosts.gemini + QStringLiteral("/v1beta/models"), geminiHeaders(apiKey));
    co_return parseGeminiModels(body);
}

// The first matching test wins, so specific names come before the shorter ones they contain:
// "chatgpt-4o-latest" also holds "gpt-4o", and "gpt-4-turbo" would otherwise fall to the "gpt-4"
// test and score 75.
int AIModelService::openAIScore(const QString& id) {
    const QString l = id.toLower();
    auto has = [&](const char* t) { return l.contains(QLatin1String(t)); };
    if (has("gpt-5") && !has("mini"))
        return 110;
    if (has("gpt-5-mini"))
        return 105;
    if (has("chatgpt-4o-latest"))
        return 100;
    if (has("gpt-4o") && !has("mini"))
        return 90;
    if (has("gpt-4-turbo"))
        return 85;
    if (has("gpt-4o-mini"))
        return 80;
    // "gpt-4.1-mini" scores 75 here; "gpt-4.1-nano" is turned away and gets 10 further down.
    if (has("gpt-4") && !has("nano") && !has("gpt-4o"))
        return 75;
    if (has("o1-preview"))
        return 40;
    if (has("o1-mini"))
        return 35;
    if (has("nano"))
        return 10;
    if (has("o1"))
        return 30;
    if (has("gpt-4"))
        return 50;
    if (has("gpt-3.5"))
        return 45;
    // Everything unnamed above, such as "o3" or "o4-mini".
    return 25;
}

int AIModelService::anthropicScore(const QString& id) {
    const QString l = id.toLower();
    auto has = [&](const char* t) { return l.contains(QLatin1String(t)); };
    // Tested first so that every opus model sorts last, whatever its version.
    if (has("opus"))
        return 0;
    if (has("claude-sonnet-4") || has("claude-4-sonnet"))
        return 100;
    if (has("claude-3.7"))
        return 95;
    if (has("claude-3-5-sonnet") || has("claude-3.5-sonnet"))
        return 90;
    if (has("claude-3-5-haiku") || has("claude-3.5-haiku"))
        return 85;
    if (has("claude-3-sonnet"))
        return 70;
    if (has("claude-3-haiku"))
        return 65;
    return 40;
}

int AIModelService::geminiScore(const QString& id) {
    const QString l = id.toLower();
    auto has = [&](const char* t) { return l.contains(QLatin1String(t)); };
    // Every id holds "gemini", which itself contains "mini": look for "mini" outside that word, or
    // every model would score alike and the list would never be ranked.
    QString rest = l;
    rest.remove(QLatin1String("gemini"));
    // Must come before the family tests: "gemini-2.0-flash-lite" also contains "gemini-2.0-flash"
    // and would take 100.
    if (has("lite") || has("nano") || rest.contains(QLatin1String("mini")))
        return 0;
    if (has("gemini-2.0-flash"))
        return 100;
    if (has("gemini-2.0-pro"))
        return 95;
    if (has("gemini-1.5-pro"))
        return 90;
    if (has("gemini-1.5-flash"))
        return 85;
    // Takes the remaining 2.x models: "gemini-2.5-pro" and "gemini-2.5-flash" both score 80 and so
    // keep the provider's order.
    if (has("gemini-2."))
        return 80;
    if (has("exp"))
        return 75;
    if (has("gemini-1.5"))
        return 70;
    return 50;
}
