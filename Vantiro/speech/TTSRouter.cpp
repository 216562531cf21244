/*
 * Describes cloud text-to-speech requests: the JSON body, the path and the headers that a Corrial
 * router supplies. A request nests its voice settings, and both convert to and from JSON under the
 * same keys. The two routers hold the same kinds of data and differ in path and in the audio type
 * they accept. CloudTTS stands apart and only sets up its starting values.
 */
#include "speech/TTSRouter.h"

#include "common/Json.h"

using namespace jsonread;

namespace {
// Whole numbers pass too, so 1 reads as 1.0, but the string "0.5" is refused. The key is added to
// the path, which gives "voice_settings", "stability" for a bad stability.
double requiredNumber(const nlohmann::ordered_json& object, const char* key, const QStringList& path) {
    const auto& value = required(object, key, path);
    if (!value.is_number())
        throw providers::DecodingError::typeMismatch(path + QStringList{QString::fromUtf8(key)},
                                                     QStringLiteral("a number"));
    return value.get<double>();
}

Corrial::Headers routeHeaders(const QString& bearerToken, const char* accept) {
    return {{QStringLiteral("Content-Type"), QStringLiteral("application/json")},
            {QStringLiteral("Authorization"), QStringLiteral("Bearer ") + bearerToken},
            {QStringLiteral("Accept"), QString::fromLatin1(accept)}};
}
} // namespace

// The library turns this list into an object only because each entry is a pair that starts with a
// string. A single entry of another form would make the whole an array.
nlohmann::ordered_json VoiceSettings::toJson() const {
    return {{"stability", stability},
            {"similarity_boost", similarityBoost},
            {"style", style},
            {"use_speaker_boost", useSpeakerBoost}};
}

VoiceSettings VoiceSettings::fromJson(const nlohmann::ordered_json& json) {
    // Fixed, as the settings are read as a member of a request. A direct call reports its errors
    // under the same prefix.
    const QStringList path{QStringLiteral("voice_settings")};
    VoiceSettings settings;
    settings.stability = requiredNumber(json, "stability", path);
    settings.similarityBoost = requiredNumber(json, "similarity_boost", path);
    settings.style = requiredNumber(json, "style", path);
    const auto& boost = required(json, "use_speaker_boost", path);
    // There is no conversion: 1 and "true" are both refused.
    if (!boost.is_boolean())
        throw providers::DecodingError::typeMismatch(path + QStringList{QStringLiteral("use_speaker_boost")},
                                                     QStringLiteral("a boolean"));
    settings.useSpeakerBoost = boost.get<bool>();
    return settings;
}

nlohmann::ordered_json TTSRequest::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["text"] = utf8(text);
    json["model_id"] = utf8(modelId);
    json["voice_settings"] = voiceSettings.toJson();
    if (optimizeStreamingLatency)
        json["optimize_streaming_latency"] = *optimizeStreamingLatency;
    if (outputFormat)
        json["output_format"] = utf8(*outputFormat);
    return json;
}

TTSRequest TTSRequest::fromJson(const nlohmann::ordered_json& json) {
    TTSRequest request;
    request.text = requiredString(json, "text", {});
    request.modelId = requiredString(json, "model_id", {});
    request.voiceSettings = VoiceSettings::fromJson(required(json, "voice_settings", {}));
    const auto latency = json.find("optimize_streaming_latency");
    // Missing and null both leave the latency unset, while 0 is a value and is kept, and toJson
    // writes it back.
    if (latency != json.end() && !latency->is_null()) {
        // 3 is accepted; 3.0 is refused because the parser stores it as a floating-point number.
        if (!latency->is_number_integer())
            throw providers::DecodingError::typeMismatch({QStringLiteral("optimize_streaming_latency")},
                                                         QStringLiteral("an integer"));
        request.optimizeStreamingLatency = latency->get<int>();
    }
    request.outputFormat = optionalString(json, "output_format", {});
    return request;
}

TTSRouter::TTSRouter(QString token, QString voice, TTSRequest request)
    : bearerToken(std::move(token)), voiceId(std::move(voice)), body(std::move(request)) {}

// The voice "abc" gives "/tts/abc" here and "/tts/abc/stream" in the streaming router.
QString TTSRouter::path() const {
    return QStringLiteral("/tts/") + voiceId;
}

std::optional<Corrial::Headers> TTSRouter::headers() const {
    // Asks for raw PCM samples, where the streaming router asks for MPEG audio.
    return routeHeaders(bearerToken, "audio/pcm");
}

TTSStreamingRouter::TTSStreamingRouter(QString token, QString voice, TTSRequest request)
    : bearerToken(std::move(token)), voiceId(std::move(voice)), body(std::move(request)) {}

QString TTSStreamingRouter::path() const {
    return QStringLiteral("/tts/") + voiceId + QStringLiteral("/stream");
}

std::optional<Corrial::Headers> TTSStreamingRouter::headers() const {
    return routeHeaders(bearerToken, "audio/mpeg");
}

// The voice ids keep this order, and the index starts at 0, the first of the five. The audio
// manager is created at once and owned by this object.
CloudTTS::CloudTTS()
    : audioManager(std::make_unique<AudioManager>()), fastVoices{QStringLiteral("pNInz6obpgDQGcFmaJgB"),
                                                                 QStringLiteral("21m00Tcm4TlvDq8ikWAM"),
                                                                 QStringLiteral("AZnzlk1XvdvUeBnXmlld"),
                                                                 QStringLiteral("EXAVITQu4vr4xnSDxMaL"),
                                                                 QStringLiteral("JBFqnCBsd6RMkjVDRZzb")},
      currentVoiceIndex(0) {}
