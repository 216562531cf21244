// The Speech Provider pane's preview, heard on the test environment's null sink: the setting is
// put back half a second after the speak, and the dropped ElevenLabs provider still plays to its end.
#include "../speech/SpeechTestSupport.h"
#include "SettingsTestSupport.h"

#include "settings/SpeechProviderSettingsView.h"
#include "speech/AudioManager.h"
#include "speech/ElevenLabsProvider.h"
#include "speech/SpeechProviderFactory.h"

using namespace settingstest;
using speechtest::AudioFixtures;
using speechtest::SinkRecording;
using testsupport::CannedReply;
using testsupport::waitUntil;

namespace {

TEST(SpeechPreviewAudio, ThePreviewIsHeardToItsEndWithTheSettingRestored) {
    testsupport::LoopbackServer server;
    std::weak_ptr<ElevenLabsProvider> made;
    ServiceRig rig(nullptr, [&](SpeechProviderType type, UserSettings& settings) {
        if (type != SpeechProviderType::elevenLabs)
            return SpeechProviderFactory::createProvider(type, settings);
        auto provider = std::make_shared<ElevenLabsProvider>(settings, server.url("/v1"));
        made = provider;
        return std::shared_ptr<SpeechProviderProtocol>(provider);
    });
    rig.service->observeSettingsChanges();
    rig.settings.setSpeechProvider("apple");
    rig.settings.setElevenLabsAPIKey("el-0123456789abcdefghij");
    rig.settings.setElevenLabsVoiceId("pNInz6obpgDQGcFmaJgB");
    rig.settings.setElevenLabsVoiceName("Adam");
    rig.service->speechProvider(); // the system voice is held when the preview starts

    const QString sentence = QStringLiteral("Hello! This is a preview of the Adam voice.");
    AudioFixtures fixtures;
    const QByteArray mp3 = fixtures.mp3("preview", sentence);
    CannedReply reply{200, {}, "audio/mpeg"};
    const std::string bytes = mp3.toStdString();
    for (size_t at = 0; at < bytes.size(); at += 5000)
        reply.pieces.push_back(bytes.substr(at, 5000));
    reply.piecePause = 20ms;
    server.setDefaultReply(reply);

    auto pane = std::make_unique<SpeechProviderSettingsView>(rig.settings, *rig.service, server.url("/v1"));
    ASSERT_EQ(pane->previewSentence(), sentence);
    SinkRecording recording(fixtures.path("preview.rec.wav"));
    pane->previewVoice();
    ASSERT_TRUE(waitUntil([&] {
        auto p = made.lock();
        return p && p->audioManager().isPlaying();
    }));
    ASSERT_TRUE(waitUntil([&] { return rig.settings.speechProvider() == "apple"; }));
    // The service let go of the ElevenLabs provider at the restore; its audio plays on.
    ASSERT_TRUE(waitUntil([&] { return rig.service->speechProvider().name() == "Apple Speech"; }));
    EXPECT_TRUE(waitUntil(
        [&] {
            auto p = made.lock();
            return !p || !p->audioManager().isPlaying();
        },
        15s));
    EXPECT_NEAR(recording.finish(), speechtest::soundSeconds(fixtures.wav("preview", sentence)), 0.3);
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.lastRequest().target.rfind("/v1/text-to-speech/pNInz6obpgDQGcFmaJgB", 0), 0u);
    EXPECT_EQ(server.lastRequest().header("xi-api-key"), "el-0123456789abcdefghij");
    EXPECT_EQ(rig.settings.speechProvider(), "apple");
}

} // namespace
