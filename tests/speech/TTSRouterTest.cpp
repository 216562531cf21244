// The cloud speech routes and records, which nothing sends yet.
#include "speech/TTSRouter.h"
#include "common/Json.h"

#include <gtest/gtest.h>

namespace {
TTSRequest request() {
    return TTSRequest{"Hello", "eleven_flash_v2_5", VoiceSettings{0.5, 0.75, 0.0, false}, std::nullopt, std::nullopt};
}
} // namespace

TEST(TTSRequest, OptionalMembersOnlyWhenPresent) {
    EXPECT_EQ(request().toJson().dump(), R"({"text":"Hello","model_id":"eleven_flash_v2_5","voice_settings":)"
                                         R"({"stability":0.5,"similarity_boost":0.75,"style":0.0,)"
                                         R"("use_speaker_boost":false}})");
    TTSRequest full = request();
    full.optimizeStreamingLatency = 3;
    full.outputFormat = "mp3_44100_128";
    const auto json = full.toJson();
    EXPECT_EQ(json["optimize_streaming_latency"], 3);
    EXPECT_EQ(json["output_format"], "mp3_44100_128");
    EXPECT_EQ(TTSRequest::fromJson(json), full);
    auto missing = request().toJson();
    missing["voice_settings"].erase("use_speaker_boost");
    EXPECT_THROW(TTSRequest::fromJson(missing), providers::DecodingError);
}

TEST(TTSRouter, RoutesCarryPathMethodHeadersAndBody) {
    const TTSRouter plain("tok-1", "voice9", request());
    const TTSStreamingRouter streaming("tok-1", "voice9", request());
    EXPECT_EQ(plain.path(), "/tts/voice9");
    EXPECT_EQ(streaming.path(), "/tts/voice9/stream");
    EXPECT_EQ(plain.method(), Corrial::HTTPMethod::post);
    EXPECT_EQ(streaming.method(), Corrial::HTTPMethod::post);
    const Corrial::Headers expected{
        {"Content-Type", "application/json"}, {"Authorization", "Bearer tok-1"}, {"Accept", "audio/pcm"}};
    EXPECT_EQ(plain.headers(), expected);
    Corrial::Headers streamingHeaders = expected;
    streamingHeaders[2].second = "audio/mpeg";
    EXPECT_EQ(streaming.headers(), streamingHeaders);
    EXPECT_EQ(plain.parameters(), request().toJson());
    EXPECT_EQ(streaming.parameters(), request().toJson());
    EXPECT_EQ(plain.environment(), Corrial::Default::environment());
    EXPECT_EQ(streaming.environment(), Corrial::Default::environment());
}

TEST(CloudTTS, StartsWithItsFastVoices) {
    const CloudTTS tts;
    EXPECT_NE(tts.audioManager, nullptr);
    EXPECT_EQ(tts.fastVoices, (QStringList{"pNInz6obpgDQGcFmaJgB", "21m00Tcm4TlvDq8ikWAM", "AZnzlk1XvdvUeBnXmlld",
                                           "EXAVITQu4vr4xnSDxMaL", "JBFqnCBsd6RMkjVDRZzb"}));
    EXPECT_EQ(tts.currentVoiceIndex, 0);
}
