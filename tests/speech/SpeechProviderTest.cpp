/*
 * Checks how speech providers are named, created and driven, and what text and error messages they
 * produce. Most provider tests replace the system voice with a fake that logs the voices made and
 * every speak and stop, so they need no sound output. The fake can also hold back its loading,
 * which lets a test place a stop or a second speak before the voice is ready. One test uses the
 * real espeak-ng voice and depends on nothing having loaded that library into the process before
 * it. The remaining tests cover the compiled-in cue sounds, the text rewriting for ElevenLabs and
 * the error texts.
 */
#include "SpeechTestSupport.h"

#include "ConsoleCapture.h"
#include "FakeSystemVoice.h"
#include "speech/AppleSpeechProvider.h"
#include "speech/AudioCues.h"
#include "speech/ElevenLabsProvider.h"
#include "speech/SpeechProviderFactory.h"

#include "platform/SystemVoice.h"

#include <QFile>

using namespace speechtest;

TEST(SpeechProviderType, RawValuesInOrder) {
    const QList<SpeechProviderType> all = SpeechProviderType::allCases();
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0], SpeechProviderType::apple);
    EXPECT_EQ(all[1], SpeechProviderType::elevenLabs);
    EXPECT_EQ(SpeechProviderType(SpeechProviderType::apple).rawValue(), "apple");
    EXPECT_EQ(SpeechProviderType(SpeechProviderType::elevenLabs).rawValue(), "elevenlabs");
    EXPECT_EQ(SpeechProviderType::fromRawValue("elevenlabs"), SpeechProviderType::elevenLabs);
    // Matching is exact, including case: a spelling that differs from the raw value gives no type
    // instead of a default one.
    EXPECT_EQ(SpeechProviderType::fromRawValue("ElevenLabs"), std::nullopt);
    EXPECT_EQ(SpeechProviderType::fromRawValue(""), std::nullopt);
}

TEST(SpeechProviderFactory, MakesTheProviderTheTypeNames) {
    FakeSystemVoice voice;
    // The factory takes no voice argument, so the fake has to be installed as the shared one
    // before the provider is created.
    SystemVoice::setShared(&voice);
    SettingsStore store;
    const auto eleven = SpeechProviderFactory::createProvider(SpeechProviderType::elevenLabs, store.settings);
    const auto apple = SpeechProviderFactory::createProvider(SpeechProviderType::apple, store.settings);
    // Reset before the first assertion, because a failed assertion returns at once and would leave
    // the shared pointer aimed at a destroyed local. The provider keeps the voice it was created
    // with, so the speak further down still reaches the fake.
    SystemVoice::setShared(nullptr);

    ASSERT_NE(dynamic_cast<ElevenLabsProvider*>(eleven.get()), nullptr);
    // Compares addresses: the provider must refer to the caller's settings, not to a copy that
    // would miss later changes.
    EXPECT_EQ(&dynamic_cast<ElevenLabsProvider&>(*eleven).userSettings(), &store.settings);
    EXPECT_EQ(dynamic_cast<ElevenLabsProvider&>(*eleven).baseURL(), "https://api.elevenlabs.io/v1");
    EXPECT_EQ(eleven->name(), "ElevenLabs");
    auto* system = dynamic_cast<AppleSpeechProvider*>(apple.get());
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(apple->name(), "Apple Speech");
    // The system voice is asked for nothing until the first speak.
    EXPECT_EQ(system->defaultVoice(), "");
    EXPECT_TRUE(voice.madeWith.isEmpty());
    apple->speak("Hello");
    EXPECT_EQ(system->defaultVoice(), "voice-a");
    EXPECT_EQ(voice.madeWith, QStringList{"voice-a"});
}

// Three speaks need only two synthesizers: the second speak finds the default voice unchanged and
// reuses the first one.
TEST(AppleSpeechProvider, ReusesTheSynthesizerUntilTheDefaultVoiceChanges) {
    FakeSystemVoice voice;
    AppleSpeechProvider provider(voice);
    provider.speak("First Dr. & #1");
    provider.speak("Second");
    // Changed between two speaks without telling the provider, so it has to look up the default
    // voice again on each speak.
    voice.defaultVoiceId = "voice-b";
    provider.speak("Third");
    provider.stop();

    EXPECT_EQ(voice.madeWith, (QStringList{"voice-a", "voice-b"}));
    EXPECT_EQ(provider.defaultVoice(), "voice-b");
    // The system voice gets the text unchanged.
    EXPECT_EQ(voice.log->events, (QStringList{"speak voice-a: First Dr. & #1", "stop voice-a", "speak voice-a: Second",
                                              "stop voice-a", "speak voice-b: Third", "stop voice-b"}));
}

TEST(AppleSpeechProvider, AVoiceTheSystemRefusesFallsBackToTheSystemsChoice) {
    FakeSystemVoice voice;
    voice.defaultVoiceId = "broken";
    voice.refusedVoices = {"broken"};
    AppleSpeechProvider provider(voice);
    provider.speak("Hello");

    // The provider still reports the voice it asked for, although another one does the speaking.
    EXPECT_EQ(provider.defaultVoice(), "broken");
    EXPECT_EQ(voice.madeWith, (QStringList{"broken", ""}));
    EXPECT_EQ(voice.log->events.last(), "speak engine-choice: Hello");
}

// Stops without a speak touch nothing of the system voice; a speak waits for it to load, and a
// stop or a newer speak meanwhile decides what is said.
TEST(AppleSpeechProvider, SpeaksOnceTheSystemVoiceHasLoadedAndOnlyTheLatestText) {
    // One scenario: what is done to the provider, the exact events expected from the voice,
    // whether the provider counts as speaking afterwards, and how many times it asked to be told
    // of loading.
    struct Case {
        const char* name;
        std::function<void(AppleSpeechProvider&, FakeSystemVoice&)> act;
        QStringList events;
        bool speakingAfter;
        int loadWaits;
    };
    const std::vector<Case> cases = {
        {"stopped only",
         [](AppleSpeechProvider& p, FakeSystemVoice&) {
             p.stop();
             p.stop();
         },
         {},
         false,
         0},
        {"spoken, loaded",
         [](AppleSpeechProvider& p, FakeSystemVoice& v) {
             p.speak("One");
             EXPECT_TRUE(p.isSpeaking()) << "while loading";
             v.finishLoading();
         },
         {"speak voice-a: One"},
         true,
         1},
        {"spoken, stopped before loaded",
         [](AppleSpeechProvider& p, FakeSystemVoice& v) {
             p.speak("One");
             // The stop drops the pending text but the wait already made still counts, hence one
             // wait and no events once loading finishes.
             p.stop();
             EXPECT_FALSE(p.isSpeaking());
             v.finishLoading();
         },
         {},
         false,
         1},
        {"two texts before loaded",
         [](AppleSpeechProvider& p, FakeSystemVoice& v) {
             p.speak("One");
             // Each speak registers its own wait, so two are counted, yet only the newer text is
             // spoken and "One" leaves neither a speak nor a stop in the log.
             p.speak("Two");
             v.finishLoading();
         },
         {"speak voice-a: Two"},
         true,
         2},
    };
    for (const Case& c : cases) {
        FakeSystemVoice voice;
        // Set before the provider exists, so that its first speak already finds the voice not
        // ready.
        voice.loading = true;
        {
            AppleSpeechProvider provider(voice);
            c.act(provider, voice);
            EXPECT_EQ(voice.log->events, c.events) << c.name;
            EXPECT_EQ(provider.isSpeaking(), c.speakingAfter) << c.name;
            // When nothing was said, no synthesizer may have been made either: it is created when
            // there is text to speak, not when loading ends.
            if (c.events.isEmpty()) {
                EXPECT_TRUE(voice.madeWith.isEmpty()) << c.name;
                EXPECT_EQ(provider.synthesizer(), nullptr) << c.name;
            }
        }
        EXPECT_EQ(voice.loadWaits, c.loadWaits) << c.name;
    }
    // A provider gone before the system voice has loaded is not called back.
    FakeSystemVoice voice;
    // The inner scope destroys the provider while its wait is still open; only then does loading
    // finish.
    voice.loading = true;
    {
        AppleSpeechProvider provider(voice);
        provider.speak("Never");
    }
    voice.finishLoading();
    EXPECT_TRUE(voice.log->events.isEmpty());
    EXPECT_TRUE(voice.madeWith.isEmpty());
}

namespace {
// Linux lists the files mapped into a process here, so a library loaded at run time shows up by
// its name. An unreadable list counts as not mapped.
bool espeakMapped() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libespeak-ng");
}
} // namespace

// The process maps espeak-ng only when the system voice is first needed, and the caller is
// answered from its event loop, not by loading in its place.
TEST(EspeakSystemVoice, LoadsTheEngineOnFirstUseOffTheCallersThread) {
    // Only meaningful while nothing in this process has used the real voice; an earlier test that
    // did so would make this fail.
    ASSERT_FALSE(espeakMapped()) << "linked into the process";
    AppleSpeechProvider provider;
    provider.stop();
    EXPECT_FALSE(espeakMapped()) << "a stop loads nothing";
    QObject context;
    bool ready = false;
    SystemVoice::shared().whenLoaded(&context, [&] { ready = true; });
    // The flag must still be false right after the call, which shows that the callback did not run
    // inside it.
    EXPECT_FALSE(ready) << "answered before loading";
    // An assertion rather than an expectation, since the checks below make sense only once the
    // engine has loaded.
    ASSERT_TRUE(testsupport::waitUntil([&] { return ready; }, 30s));
    EXPECT_TRUE(espeakMapped());
    EXPECT_FALSE(SystemVoice::shared().defaultVoice().isEmpty());
    // Loaded: the next caller is answered at once.
    bool again = false;
    SystemVoice::shared().whenLoaded(&context, [&] { again = true; });
    EXPECT_TRUE(again);
}

TEST(AudioCues, AnUnknownNamePrintsOneLine) {
    testsupport::ConsoleCapture console;
    AudioCues::play("Sosumi");
    // Read as a path this leads back to the Glass sound, which does exist. It must still count as
    // unknown, so names are not followed as paths.
    AudioCues::play("../sounds/Glass");
    EXPECT_EQ(console.lines(),
              (QStringList{"System sound not found: Sosumi", "System sound not found: ../sounds/Glass"}));
}

TEST(AudioCues, EveryCueIsCompiledIn) {
    for (const char* name : {"Submarine", "Blow", "Funk", "Glass", "Basso"}) {
        // The leading colon makes this a Qt resource path, so the sound is read from the program
        // itself and no installed file is needed.
        QFile file(QStringLiteral(":/resources/sounds/%1.wav").arg(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        // A WAV file begins with these four bytes, so an empty or wrongly packed resource fails
        // too.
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
    // Expectations let the loop go on after a mismatch, and the input is printed to show which
    // case failed.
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
    // Callers that catch it as a standard exception get the same text, with the status code filled
    // in. The contents are compared, because what() returns a character pointer.
    EXPECT_STREQ(ElevenTTSError::apiError(500).what(), "ElevenLabs API error with status code: 500");
}
