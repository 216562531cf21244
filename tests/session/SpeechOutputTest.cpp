// The speech output on its own: the provider of the settings made on first use, and a dropped
// provider kept until it has finished speaking.
#include "RunTask.h"
#include "TurnTestSupport.h"

#include "common/ErrorHandler.h"
#include "session/SpeechOutput.h"

#include <gtest/gtest.h>

namespace {

// Has no end of speech of its own: `speaking` changes only when a test sets it or stop() clears
// it, so the test decides how long a sentence lasts.
struct Voice final : SpeechProviderProtocol {
    explicit Voice(QString name) : m_name(std::move(name)) {}
    void speak(const QString& text) override { spoken.append(text); }
    void stop() override {
        ++stops;
        speaking = false;
    }
    QString name() const override { return m_name; }
    bool isSpeaking() const override { return speaking; }
    QStringList spoken;
    int stops = 0;
    bool speaking = false;

private:
    QString m_name;
};

// The records stand before `output` because its two callbacks write to them through `this`.
// Members are destroyed in reverse order, so the records outlive the output.
class SpeechOutputTest : public ::testing::Test {
protected:
    turntest::TurnEnvironment env;
    QStringList madeTypes;
    // Weak pointers, so that the fixture keeps no provider alive: expired() turns true as soon as
    // the output lets go of one. A lock() is dereferenced only where the output still has to hold
    // that provider.
    std::vector<std::weak_ptr<Voice>> made;
    QStringList cues;
    SpeechOutput output{env.settings, env.defaults,
                        [this](SpeechProviderType type, UserSettings&) {
                            madeTypes.append(type.rawValue());
                            auto voice = std::make_shared<Voice>(type == SpeechProviderType::elevenLabs
                                                                     ? QStringLiteral("ElevenLabs")
                                                                     : QStringLiteral("Apple Speech"));
                            made.push_back(voice);
                            return voice;
                        },
                        [this](const QString& name) { cues.append(name); }, std::chrono::milliseconds(10)};
};

} // namespace

TEST_F(SpeechOutputTest, TheSettingsProviderIsMadeOnFirstUseAndAnewAfterAReset) {
    EXPECT_TRUE(madeTypes.isEmpty());
    EXPECT_FALSE(output.holds(QStringLiteral("apple speech")));
    output.speak(QStringLiteral("one"));
    output.speak(QStringLiteral("two"));
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].lock()->spoken, (QStringList{"one", "two"}));
    // The fake names itself "Apple Speech" and is found by the lower-case form of that name.
    EXPECT_TRUE(output.holds(QStringLiteral("apple speech")));

    env.settings.setSpeechProvider(QStringLiteral("elevenlabs"));
    output.reset();
    EXPECT_TRUE(made[0].expired()); // it was not speaking: nothing keeps it
    output.speak(QStringLiteral("three"));
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(madeTypes, (QStringList{SpeechProviderType(SpeechProviderType::apple).rawValue(),
                                      SpeechProviderType(SpeechProviderType::elevenLabs).rawValue()}));
    EXPECT_TRUE(output.holds(QStringLiteral("elevenlabs")));
}

TEST_F(SpeechOutputTest, ADroppedProviderFinishesSpeakingAndIsSilencedByTheNextStop) {
    output.speak(QStringLiteral("a long sentence"));
    made[0].lock()->speaking = true;
    output.reset();
    // `speaking` was set before reset(), so the output holds on to the dropped provider. A silent
    // one would have expired at once, as in the test above.
    ASSERT_FALSE(made[0].expired());
    EXPECT_EQ(output.stillSpeaking(), 1u);

    // Let go once it has finished on its own.
    made[0].lock()->speaking = false;
    EXPECT_TRUE(testsupport::waitUntil([&] { return made[0].expired(); }));
    EXPECT_EQ(output.stillSpeaking(), 0u);

    // Another one, still speaking when the user starts a new request: stopped with the current one.
    output.speak(QStringLiteral("again"));
    ASSERT_EQ(made.size(), 2u);
    made[1].lock()->speaking = true;
    output.reset();
    // A strong pointer taken before stop(): the output gives the dropped provider up there, and
    // its stop count could not be read afterwards.
    std::shared_ptr<Voice> dropped = made[1].lock();
    output.stop();
    ASSERT_EQ(made.size(), 3u); // stop() speaks through a new provider
    EXPECT_EQ(dropped->stops, 1);
    EXPECT_EQ(made[2].lock()->stops, 1);
    EXPECT_EQ(output.stillSpeaking(), 0u);
}

TEST_F(SpeechOutputTest, TheErrorHandlerSpeaksThroughTheCurrentProvider) {
    // No provider exists yet, so the handler has to go through the output's making on first use.
    // Of the three arguments only the last, the sentence, is spoken.
    output.errorHandler().handle(std::runtime_error("broken"), QStringLiteral("Tool"), QStringLiteral("It broke."));
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].lock()->spoken, QStringList{QStringLiteral("It broke.")});
}
