#pragma once

#include "speech/AudioManager.h"

#include "Corrial/Router.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// The voice settings of a cloud text-to-speech request. All four are required when read.
struct VoiceSettings {
    double stability = 0.0;
    double similarityBoost = 0.0;
    double style = 0.0;
    bool useSpeakerBoost = false;

    nlohmann::ordered_json toJson() const;
    // Throws providers::DecodingError (of Vantiro/providers/Json.h).
    static VoiceSettings fromJson(const nlohmann::ordered_json& json);
    bool operator==(const VoiceSettings&) const = default;
};

struct TTSRequest {
    QString text;
    QString modelId;
    VoiceSettings voiceSettings;
    std::optional<int> optimizeStreamingLatency;
    std::optional<QString> outputFormat;

    // The optional members only when present.
    nlohmann::ordered_json toJson() const;
    static TTSRequest fromJson(const nlohmann::ordered_json& json);
    bool operator==(const TTSRequest&) const = default;
};

// The cloud text-to-speech routes of the product's own back end. Nothing sends them yet.
struct TTSRouter {
    QString bearerToken;
    QString voiceId;
    TTSRequest body;
    Corrial::Environment environment_ = Corrial::Default::environment();

    TTSRouter(QString bearerToken, QString voiceId, TTSRequest body);

    Corrial::Environment environment() const { return environment_; }
    QString path() const;
    Corrial::HTTPMethod method() const { return Corrial::HTTPMethod::post; }
    std::optional<Corrial::Parameters> parameters() const { return body.toJson(); }
    std::optional<Corrial::Headers> headers() const;
};

struct TTSStreamingRouter {
    QString bearerToken;
    QString voiceId;
    TTSRequest body;
    Corrial::Environment environment_ = Corrial::Default::environment();

    TTSStreamingRouter(QString bearerToken, QString voiceId, TTSRequest body);

    Corrial::Environment environment() const { return environment_; }
    QString path() const;
    Corrial::HTTPMethod method() const { return Corrial::HTTPMethod::post; }
    std::optional<Corrial::Parameters> parameters() const { return body.toJson(); }
    std::optional<Corrial::Headers> headers() const;
};

static_assert(Corrial::Router<TTSRouter>);
static_assert(Corrial::Router<TTSStreamingRouter>);

// Cloud speech output: an audio player and a short list of fast voices. Nothing more yet.
class CloudTTS {
public:
    CloudTTS();

    std::unique_ptr<AudioManager> audioManager;
    QStringList fastVoices;
    int currentVoiceIndex;
};
