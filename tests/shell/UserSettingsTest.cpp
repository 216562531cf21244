/*
 * Checks UserSettings over a defaults file in a temporary directory and a fake secret store that
 * can be told to fail. Plain settings are followed into the file and API keys into the secret
 * store, while captured console output shows which failures are logged. GoogleTest builds the
 * fixture anew for each test, so nothing one test stores reaches the next.
 */
#include "common/UserSettings.h"
#include "ConsoleCapture.h"
#include "FakeSecretStore.h"
#include "WaitingKeyring.h"
#include "platform/Defaults.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testsupport::ConsoleCapture;

class UserSettingsTest : public ::testing::Test {
protected:
    // Declaration order matters: members are built top to bottom, and settings is handed the two
    // stores above it. Destruction runs in reverse, so the directory goes last.
    QTemporaryDir dir;
    Defaults defaults{dir.filePath("defaults.conf")};
    FakeSecretStore secrets;
    UserSettings settings{defaults, secrets};
};

TEST_F(UserSettingsTest, FreshDomainReadsEveryDefault) {
    EXPECT_EQ(settings.userName(), "");
    EXPECT_EQ(settings.voiceShortcut(), "fn");
    EXPECT_EQ(settings.keyboardShortcut(), "⌃ ⇧ T");
    EXPECT_EQ(settings.toggleDictationShortcut(), "⌃ ⇧ D");
    EXPECT_EQ(settings.registerReferenceShortcut(), "⌃ ⇧ R");
    EXPECT_FALSE(settings.hasCompletedOnboarding());
    EXPECT_FALSE(settings.gotAllPermissions());
    EXPECT_EQ(settings.machineID(), "");
    EXPECT_EQ(settings.apiKey(), "");
    EXPECT_EQ(settings.profile(), "");
    EXPECT_EQ(settings.persona(), "");
    EXPECT_EQ(settings.selectedAIProvider(), "openai");
    EXPECT_FALSE(settings.useCloudAI());
    EXPECT_EQ(settings.openaiModel(), "gpt-4o");
    EXPECT_EQ(settings.anthropicModel(), "claude-3-5-haiku-20241022");
    EXPECT_EQ(settings.googleModel(), "gemini-1.5-flash");
    EXPECT_EQ(settings.speechProvider(), "apple");
    EXPECT_EQ(settings.elevenLabsVoiceId(), "");
    EXPECT_EQ(settings.elevenLabsVoiceName(), "");
    EXPECT_DOUBLE_EQ(settings.elevenLabsVoiceStability(), 0.5);
    EXPECT_DOUBLE_EQ(settings.elevenLabsVoiceClarity(), 0.75);
    EXPECT_DOUBLE_EQ(settings.elevenLabsVoiceStyle(), 0.0);
    EXPECT_EQ(testsupport::WaitingKeyring::elevenLabsLastValidatedKey(settings), "");
    // Reading a missing key must not create an item for it.
    EXPECT_EQ(secrets.itemCount(), 0);
}

TEST_F(UserSettingsTest, AssignmentsWriteUnderTheirKeysAtOnce) {
    QSignalSpy spy(&defaults, &Defaults::changed);
    settings.setRegisterReferenceShortcut("⌘ ⇧ K");
    settings.setSelectedAIProvider("gemini");
    settings.setElevenLabsVoiceStability(0.3);
    settings.setHasCompletedOnboarding(true);

    // One signal for each of the four setters, whose first argument is the stored key. That key
    // can differ from the accessor's name, as registerReference does here.
    ASSERT_EQ(spy.count(), 4);
    EXPECT_EQ(spy.at(0).at(0).toString(), "registerReference");
    // A second store over the same domain sees the values: nothing is cached.
    Defaults reopened(defaults.fileName());
    // This Defaults shares only the file name with the first, so the setters must already have
    // written to the file.
    UserSettings other(reopened, secrets);
    EXPECT_EQ(other.registerReferenceShortcut(), "⌘ ⇧ K");
    EXPECT_EQ(other.selectedAIProvider(), "gemini");
    EXPECT_DOUBLE_EQ(other.elevenLabsVoiceStability(), 0.3);
    EXPECT_TRUE(other.hasCompletedOnboarding());
}

TEST_F(UserSettingsTest, ApiKeysLiveOnlyInTheKeychain) {
    ConsoleCapture console;
    EXPECT_EQ(testsupport::WaitingKeyring::anthropicAPIKey(settings), "");
    settings.setAnthropicAPIKey("first");
    settings.setAnthropicAPIKey("second");
    settings.setOpenAIAPIKey(" ");
    // Two accounts, not three items: the second anthropic write replaced the first, and a single
    // space counts as a key.
    EXPECT_EQ(secrets.itemCount(), 2);
    EXPECT_EQ(testsupport::WaitingKeyring::anthropicAPIKey(settings), "second");
    EXPECT_EQ(settings.loadFromKeychain("api-key-openai"), " "); // not trimmed
    EXPECT_FALSE(defaults.contains("api-key-anthropic"));

    settings.setAnthropicAPIKey("");
    EXPECT_EQ(testsupport::WaitingKeyring::anthropicAPIKey(settings), "");
    settings.deleteFromKeychain("api-key-anthropic"); // nothing there: silent
    EXPECT_TRUE(console.lines().isEmpty()) << console.text().toStdString();
}

TEST_F(UserSettingsTest, FailedStoreIsLoggedAndKeepsThePreviousKey) {
    ConsoleCapture console;
    settings.setGoogleAPIKey("kept");
    secrets.failNextStores = 1;
    settings.setGoogleAPIKey("lost-write");
    // The whole log is compared, so exactly one line may appear, naming the account and the status
    // but not the value.
    EXPECT_EQ(console.lines(), QStringList{"⚠️ Failed to store api-key-google in Keychain: -36"});
    EXPECT_EQ(testsupport::WaitingKeyring::googleAPIKey(settings), "kept");
    EXPECT_FALSE(console.text().contains("lost-write"));
}

TEST_F(UserSettingsTest, UnreadableOrUnavailableKeychainGivesEmptyText) {
    // These two bytes are not valid UTF-8, so the item exists but has no text to return.
    secrets.store(settings.serviceName, "api-key-openai", QByteArray("\xff\xfe", 2));
    EXPECT_EQ(testsupport::WaitingKeyring::openAIAPIKey(settings), "");
    secrets.available = false;
    ConsoleCapture console;
    EXPECT_EQ(testsupport::WaitingKeyring::elevenLabsAPIKey(settings), "");
    settings.deleteFromKeychain("api-key-elevenlabs");
    // The read above ran under the same capture. A single line here therefore means that a failed
    // read stays silent while a failed delete is logged.
    EXPECT_EQ(console.lines(), QStringList{"⚠️ Failed to delete api-key-elevenlabs from Keychain: -25291"});
}

TEST_F(UserSettingsTest, ProviderAccountsMapOnlyTheThreeProviders) {
    EXPECT_EQ(UserSettings::apiKeyAccount("openai"), "api-key-openai");
    EXPECT_EQ(UserSettings::apiKeyAccount("anthropic"), "api-key-anthropic");
    EXPECT_EQ(UserSettings::apiKeyAccount("gemini"), "api-key-google");
    // The provider is called gemini although its account ends in google, so google itself maps to
    // nothing. Matching is also case-sensitive.
    EXPECT_EQ(UserSettings::apiKeyAccount("google"), std::nullopt);
    EXPECT_EQ(UserSettings::apiKeyAccount("OpenAI"), std::nullopt);
}

TEST_F(UserSettingsTest, LastValidatedKeyMovesFromDefaultsOnlyOnceTheKeychainHoldsIt) {
    defaults.setValue("elevenLabsLastValidatedKey", "plain-old");
    secrets.failNextStores = 1;
    {
        ConsoleCapture console;
        // Reading is what triggers the move. With the store failing, the caller still gets the old
        // value, and the capture keeps the warning out of the test output.
        EXPECT_EQ(testsupport::WaitingKeyring::elevenLabsLastValidatedKey(settings), "plain-old");
    }
    EXPECT_TRUE(defaults.contains("elevenLabsLastValidatedKey")); // write failed: plain copy kept

    // The single planned failure is used up, so this read completes the move: the secret is stored
    // and the plain copy removed.
    EXPECT_EQ(testsupport::WaitingKeyring::elevenLabsLastValidatedKey(settings), "plain-old");
    EXPECT_FALSE(defaults.contains("elevenLabsLastValidatedKey"));
    EXPECT_EQ(settings.loadFromKeychain("elevenLabsLastValidatedKey"), "plain-old");

    settings.setElevenLabsLastValidatedKey("");
    // Clearing must not bring the old value back, which a leftover plain copy would do.
    EXPECT_EQ(testsupport::WaitingKeyring::elevenLabsLastValidatedKey(settings), "");
}

TEST_F(UserSettingsTest, PublishersDeliverOnlyToLiveSubscribersAfterTheSettingIsStored) {
    QList<KeyboardShorcutType> received;
    QString seenSetting;
    // The callback reads the setting back at delivery time, which shows that the new value was
    // stored before the send.
    auto token = settings.keyboardShortcutPublisher.subscribe([&](const KeyboardShorcutType& t) {
        received.append(t);
        seenSetting = settings.registerReferenceShortcut();
    });
    settings.setRegisterReferenceShortcut("⌃ ⌥ R");
    settings.keyboardShortcutPublisher.send(
        KeyboardShorcutType::registerReference(settings.registerReferenceShortcut()));
    // The setter alone publishes nothing: one set and one send give one delivery.
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received[0], (KeyboardShorcutType{KeyboardShorcutType::Case::registerReference, "⌃ ⌥ R", "⌃ ⇧ R"}));
    EXPECT_EQ(seenSetting, "⌃ ⌥ R");
    EXPECT_EQ(KeyboardShorcutType::toggleTextMode("x").defaultBinding, "⌃ ⇧ T");
    EXPECT_EQ(KeyboardShorcutType::toggleDictation("x").defaultBinding, "⌃ ⇧ D");

    int late = 0;
    settings.gotPermissionsPublisher.send(true); // nobody yet: nothing kept
    // A false would add 100, so a total of 1 can only mean one delivery of true.
    auto lateToken = settings.gotPermissionsPublisher.subscribe([&](bool v) { late += v ? 1 : 100; });
    EXPECT_EQ(late, 0);
    settings.gotPermissionsPublisher.send(true);
    EXPECT_EQ(late, 1);

    // Dropping the token ends the subscription, so the next send leaves the count at 1.
    token.reset();
    settings.keyboardShortcutPublisher.send(KeyboardShorcutType::toggleTextMode("⌃ ⇧ Y"));
    EXPECT_EQ(received.size(), 1);
}
