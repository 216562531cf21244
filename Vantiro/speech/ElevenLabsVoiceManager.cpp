/*
 * Fetches the voices of one API key over HTTP, turns the JSON reply into records and returns them
 * sorted. fetchVoices sends the request, then either throws an error chosen by the status or
 * decodes the body and passes the records to sorted. Decoding runs from the reply to each voice to
 * its labels, and each level hands down its path so that a DecodingError can tell where the fault
 * lies. Writing uses the same keys as reading.
 */
#include "speech/ElevenLabsVoiceManager.h"

#include "platform/HttpClient.h"

#include <QUrl>

#include <algorithm>

using namespace jsonread;

namespace {
// Leaves the key out when there is no value, instead of writing null. An empty string is a value
// and is written.
void put(JsonValue& object, const char* key, const std::optional<QString>& value) {
    if (value)
        object[key] = utf8(*value);
}
} // namespace

VoiceLabels VoiceLabels::fromJson(const JsonValue& json, const QStringList& path) {
    expectObject(json, path);
    VoiceLabels labels;
    labels.accent = optionalString(json, "accent", path);
    labels.gender = optionalString(json, "gender", path);
    labels.age = optionalString(json, "age", path);
    labels.description = optionalString(json, "description", path);
    labels.useCase = optionalString(json, "use_case", path);
    return labels;
}

JsonValue VoiceLabels::toJson() const {
    JsonValue json = JsonValue::object();
    put(json, "accent", accent);
    put(json, "gender", gender);
    put(json, "age", age);
    put(json, "description", description);
    put(json, "use_case", useCase);
    return json;
}

bool ElevenLabsVoice::isPremade() const {
    return !category || category->toLower() == QLatin1String("premade");
}

ElevenLabsVoice ElevenLabsVoice::fromJson(const JsonValue& json, const QStringList& path) {
    ElevenLabsVoice voice;
    voice.voiceId = requiredString(json, "voice_id", path);
    voice.name = requiredString(json, "name", path);
    voice.previewUrl = optionalString(json, "preview_url", path);
    voice.category = optionalString(json, "category", path);
    const auto labels = json.find("labels");
    // The end check must come before the dereference. Null labels stay unset, like missing ones,
    // but an empty object gives labels that are set with five unset members, and the two do not
    // compare equal.
    if (labels != json.end() && !labels->is_null())
        voice.labels = VoiceLabels::fromJson(*labels, path + QStringList{QStringLiteral("labels")});
    return voice;
}

JsonValue ElevenLabsVoice::toJson() const {
    JsonValue json = JsonValue::object();
    json["voice_id"] = utf8(voiceId);
    json["name"] = utf8(name);
    put(json, "preview_url", previewUrl);
    put(json, "category", category);
    if (labels)
        json["labels"] = labels->toJson();
    return json;
}

VoicesResponse VoicesResponse::decode(const QByteArray& body) {
    const JsonValue json = parseJSON(body);
    const JsonValue& voices = required(json, "voices", {});
    if (!voices.is_array())
        throw providers::DecodingError::typeMismatch({QStringLiteral("voices")}, QStringLiteral("an array"));
    VoicesResponse response;
    // One bad entry fails the whole reply, because the exception leaves the loop and no partial
    // list is returned. An error in the third voice has a path that starts with "voices", "Index
    // 2".
    for (size_t i = 0; i < voices.size(); ++i)
        response.voices.append(
            ElevenLabsVoice::fromJson(voices[i], {QStringLiteral("voices"), QStringLiteral("Index %1").arg(i)}));
    return response;
}

QByteArray VoicesResponse::encode() const {
    // Starts as an array, so that no voices at all are written as [] and not as null.
    JsonValue list = JsonValue::array();
    for (const ElevenLabsVoice& voice : voices)
        list.push_back(voice.toJson());
    JsonValue json = JsonValue::object();
    json["voices"] = std::move(list);
    return writeJSON(json);
}

ElevenLabsVoiceManager::VoiceManagerError::VoiceManagerError(Case c, int statusCode)
    : m_case(c), m_statusCode(statusCode) {
    // The text is stored because what() returns a pointer into it, which must stay valid as long
    // as the exception does.
    m_utf8 = message().toUtf8();
}

QString ElevenLabsVoiceManager::VoiceManagerError::message() const {
    switch (m_case) {
    case Case::serverError:
        return QStringLiteral("ElevenLabs server error (%1). Please try again later.").arg(m_statusCode);
    case Case::httpError:
        return QStringLiteral("HTTP error: %1").arg(m_statusCode);
    case Case::invalidResponse:
        return QStringLiteral("Invalid response from ElevenLabs server");
    case Case::invalidAPIKey:
        return QStringLiteral("Invalid API key. Please check your ElevenLabs API key configuration.");
    case Case::rateLimitExceeded:
        return QStringLiteral("Rate limit exceeded. Please try again later or upgrade your plan.");
    }
    return {};
}

ElevenLabsVoiceManager::ElevenLabsVoiceManager(QString apiKey, QString baseURL)
    : ElevenLabsVoiceManager(std::move(apiKey), std::move(baseURL), HttpClient::shared()) {}

// The client is kept as a plain pointer and is not owned, so it must outlive the manager.
ElevenLabsVoiceManager::ElevenLabsVoiceManager(QString apiKey, QString baseURL, HttpClient& http)
    : m_apiKey(std::move(apiKey)), m_baseURL(std::move(baseURL)), m_http(&http) {}

QList<ElevenLabsVoice> ElevenLabsVoiceManager::sorted(QList<ElevenLabsVoice> voices) {
    // The sort key is worked out once for each voice, since normalising and converting a name in
    // every comparison would repeat the work.
    struct Keyed {
        bool premade;
        QList<uint> name;
        ElevenLabsVoice voice;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(size_t(voices.size()));
    for (ElevenLabsVoice& voice : voices) {
        // UTF-16 order would put a name beyond U+FFFF before one in U+E000..U+FFFF.
        QList<uint> scalars = voice.name.normalized(QString::NormalizationForm_C).toUcs4();
        // The braces evaluate from left to right, so isPremade reads the category before the voice
        // is moved from. Putting the voice first would break that.
        keyed.push_back({voice.isPremade(), std::move(scalars), std::move(voice)});
    }
    // A premade "Zoe" comes before an "Adam" of another category. Within a group capitals come
    // first, as "Z" is 90 and "a" is 97, so "Zoe" precedes "adam".
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.premade != b.premade)
            return a.premade;
        return std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end());
    });
    QList<ElevenLabsVoice> out;
    out.reserve(qsizetype(keyed.size()));
    for (Keyed& k : keyed)
        out.append(std::move(k.voice));
    return out;
}

QCoro::Task<QList<ElevenLabsVoice>> ElevenLabsVoiceManager::fetchVoices() const {
    HttpRequest request;
    request.method = "GET";
    request.url = QUrl(m_baseURL + QStringLiteral("/voices"));
    request.headers = {{"xi-api-key", m_apiKey.toUtf8()}, {"Accept", "application/json"}, {"Connection", "keep-alive"}};
    request.idleTimeout = idleTimeout;
    refuseUnsafeHeaderValues(request.headers);

    // No member of the manager is read after this wait; the rest works on the response and static
    // functions.
    const HttpResponse response = co_await m_http->send(std::move(request));
    const int status = response.status;
    if (status == 429)
        throw VoiceManagerError::rateLimitExceeded();
    if (status == 401)
        throw VoiceManagerError::invalidAPIKey();
    // Only 200 counts as success. A 204 or a 404 ends as httpError, and a 503 as serverError, each
    // with its status in the message.
    if (status == 200)
        co_return sorted(VoicesResponse::decode(response.body).voices);
    if (status >= 500 && status <= 599)
        throw VoiceManagerError::serverError(status);
    throw VoiceManagerError::httpError(status);
}
