#include "SpeechTestSupport.h"

#include "ConsoleCapture.h"
#include "FakeSystemVoice.h"
#include "speech/AppleSpeechProvider.h"
#include "speech/AudioCues.h"
#include "speech/ElevenLabsProvider.h"
#include "speech/SpeechProviderFactory.h"

using namespace speechtest;

TEST(SpeechProviderType, RawValuesInOrder) {
    const QList<SpeechProviderType> all = SpeechProviderType::allCases();
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0], SpeechProviderType::apple);
    EXPECT_EQ(all[1], SpeechProviderType::elevenLabs);
    EXPECT_EQ(SpeechProviderType(SpeechProviderType::apple).rawValue(), "apple");
    EXPECT_EQ(SpeechProviderType(SpeechProviderType::elevenLabs).rawValue(), "elevenlabs");
    EXPECT_EQ(SpeechProviderType::fromRawValue("elevenlabs"), SpeechProviderType::elevenLabs);
    EXPECT_EQ(SpeechProviderType::fromRawValue("ElevenLabs"), std::nullopt);
    EXPECT_EQ(SpeechProviderType::fromRawValue(""), std::nullopt);
}

TEST(SpeechProviderFactory, MakesTheProviderTheTypeNames) {
    FakeSystemVoice voice;
    SystemVoice::setShared(&voice);
    SettingsStore store;
    const auto eleven = SpeechProviderFactory::createProvider(SpeechProviderType::elevenLabs, store.settings);
    const auto apple = SpeechProviderFactory::createProvider(SpeechProviderType::apple, store.settings);
    SystemVoice::setShared(nullptr);

    ASSERT_NE(dynamic_cast<ElevenLabsProvider*>(eleven.get()), nullptr);
    EXPECT_EQ(&dynamic_cast<ElevenLabsProvider&>(*eleven).userSettings(), &store.settings);
    EXPECT_EQ(dynamic_cast<ElevenLabsProvider&>(*eleven).baseURL(), "https://api.elevenlabs.io/v1");
    EXPECT_EQ(eleven->name(), "ElevenLabs");
    auto* system = dynamic_cast<AppleSpeechProvider*>(apple.get());
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(apple->name(), "Apple Speech");
    EXPECT_EQ(system->defaultVoice(), "voice-a");
    EXPECT_EQ(voice.madeWith, QStringList{"voice-a"});
}

TEST(AppleSpeechProvider, ReusesTheSynthesizerUntilTheDefaultVoiceChanges) {
    FakeSystemVoice voice;
    AppleSpeechProvider provider(voice);
    provider.speak("First Dr. & #1");
    provider.speak("Second");
    voice.defaultVoiceId = "voice-b";
    provider.speak("Third");
    provider.stop();

    EXPECT_EQ(voice.madeWith, (QStringList{"voice-a", "voice-b"}));
    EXPECT_EQ(provider.defaultVoice(), "voice-b");
    // The system voice gets the text unchanged.
    EXPECT_EQ(voice.log->events,
              (QStringList{"stop voice-a", "speak voice-a: First Dr. & #1", "stop voice-a", "speak voice-a: Second",
                           "stop voice-a", "speak voice-b: Third", "stop voice-b"}));
}

TEST(AppleSpeechProvider, AVoiceTheSystemRefusesFallsBackToTheSystemsChoice) {
    FakeSystemVoice voice;
    voice.defaultVoiceId = "broken";
    voice.refusedVoices = {"broken"};
    AppleSpeechProvider provider(voice);
    provider.speak("Hello");

    EXPECT_EQ(provider.defaultVoice(), "broken");
    EXPECT_EQ(voice.madeWith, (QStringList{"broken", ""}));
    EXPECT_EQ(voice.log->events.last(), "speak engine-choice: Hello");
}

TEST(AudioCues, AnUnknownNamePrintsOneLine) {
    testsupport::ConsoleCapture console;
    AudioCues::play("Sosumi");
    AudioCues::play("../sounds/Glass");
    EXPECT_EQ(console.lines(),
              (QStringList{"System sound not found: Sosumi", "System sound not found: ../sounds/Glass"}));
}

TEST(AudioCues, EveryCueIsCompiledIn) {
    for (const char* name : {"Submarine", "Blow", "Funk", "Glass", "Basso"}) {
        QFile file(QStringLiteral(":/resources/sounds/%1.wav").arg(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        EXPECT_TRUE(file.read(4) == "RIFF") << name;
    }
}

TEST(ElevenLabsTextPreparation, RulesApplyInOrderWithoutWordBoundaries) {
    const std::vector<std::pair<QString, QString>> cases = {
        {"  Hello \n\n  world\t again  ", "Hello world again"},
        {"Dr. Who met Mr. and Mrs. Smith, Ms. Jones and Prof. X",
         "Doctor Who met Mister and Missus Smith, Miss Jones and Professor X"},
        {"HDr. drMr. dr. mr.", "HDoctor drMister dr. mr."},
        {"Tom & Jerry @ home", "Tom and Jerry at home"},
        {"50% of #3", "50percent of number3"},
        {"$20 and $ 5 and $x", "20 dollars and $ 5 and $x"},
        {"It is 21\u00B0C or 70\u00B0F", "It is 21 degrees Celsius or 70 degrees Fahrenheit"},
        {"21 \u00B0C and 70 \u00B0F", "21 \u00B0C and 70 \u00B0F"},
        {"\u00A0spaced\u2003out\u00A0", "spaced out"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(ElevenLabsProvider::prepareTextForSpeech(input), expected) << input.toStdString();
}

TEST(ElevenTTSError, MessageTexts) {
    EXPECT_EQ(ElevenTTSError::apiError(503).errorDescription(), "ElevenLabs API error with status code: 503");
    EXPECT_EQ(ElevenTTSError::invalidURL().errorDescription(), "Invalid URL configuration");
    EXPECT_EQ(ElevenTTSError::encodingError().errorDescription(), "Failed to encode request data");
    EXPECT_EQ(ElevenTTSError::invalidResponse().errorDescription(), "Invalid response from ElevenLabs server");
    EXPECT_EQ(ElevenTTSError::unauthorizedAPIKey().errorDescription(),
              "Invalid API key. Please check your ElevenLabs API key configuration.");
    EXPECT_EQ(ElevenTTSError::invalidRequest().errorDescription(),
              "Invalid request. Please check your input text and parameters.");
    EXPECT_EQ(ElevenTTSError::rateLimitExceeded().errorDescription(),
              "Rate limit exceeded. Please try again later or upgrade your plan.");
    EXPECT_STREQ(ElevenTTSError::apiError(500).what(), "ElevenLabs API error with status code: 500");
}
