#pragma once

#include "common/PassthroughSubject.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class Defaults;
class SecretStore;
namespace testsupport {
struct WaitingKeyring;
}

// Which recordable shortcut was just re-recorded: the string just stored and that shortcut's default.
struct KeyboardShorcutType {
    enum class Case { toggleDictation, registerReference, toggleTextMode };

    Case kind;
    QString newBinding;
    QString defaultBinding;

    static KeyboardShorcutType toggleDictation(const QString& newBinding);
    static KeyboardShorcutType registerReference(const QString& newBinding);
    static KeyboardShorcutType toggleTextMode(const QString& newBinding);

    bool operator==(const KeyboardShorcutType&) const = default;
};

// The one settings store: user choices in the user defaults, API keys in the keychain.
// Nothing is cached: every read goes to the defaults or the keychain.
class UserSettings {
public:
    UserSettings();
    // Tests pass their own domain and keychain.
    UserSettings(Defaults& defaults, SecretStore& secrets);
    virtual ~UserSettings() = default;

    const QString serviceName = QStringLiteral("kva.fsbjvxl.zdadasx");
    const std::optional<QString> accessGroup; // never put into a keychain query

    // Keychain operations.
    virtual void saveToKeychain(const QString& key, const QString& account);
    virtual QString loadFromKeychain(const QString& account);
    virtual void deleteFromKeychain(const QString& account);
    // loadFromKeychain's read without waiting on the keyring: it runs on a reader thread. The
    // status (SecretStore's) tells a locked keyring from a missing key.
    struct KeychainRead {
        int status = 0;
        QString text;
        bool answered = true; // false: the keyring did not answer within the reader's limit
    };
    QCoro::Task<KeychainRead> readFromKeychain(QString account);
    // saveToKeychain's write (deleteFromKeychain's for the empty text) on the same reader thread,
    // after every read and write asked for before it; answers SecretStore's status.
    QCoro::Task<int> writeToKeychain(QString key, QString account);

    // The account holding the key of a language-model provider ("openai", "anthropic", "gemini"); none otherwise.
    static std::optional<QString> apiKeyAccount(const QString& provider);

    // Stored settings.
    QString userName() const;
    void setUserName(const QString& value);
    QString voiceShortcut() const;
    void setVoiceShortcut(const QString& value);
    QString keyboardShortcut() const;
    void setKeyboardShortcut(const QString& value);
    QString toggleDictationShortcut() const;
    void setToggleDictationShortcut(const QString& value);
    QString registerReferenceShortcut() const;
    void setRegisterReferenceShortcut(const QString& value);
    bool hasCompletedOnboarding() const;
    void setHasCompletedOnboarding(bool value);
    bool gotAllPermissions() const;
    void setGotAllPermissions(bool value);
    QString machineID() const;
    void setMachineID(const QString& value);
    QString apiKey() const;
    void setApiKey(const QString& value);
    QString profile() const;
    void setProfile(const QString& value);
    QString persona() const;
    void setPersona(const QString& value);
    QString selectedAIProvider() const;
    void setSelectedAIProvider(const QString& value);
    bool useCloudAI() const;
    void setUseCloudAI(bool value);
    void setOpenAIAPIKey(const QString& value);
    QString openaiModel() const;
    void setOpenaiModel(const QString& value);
    void setAnthropicAPIKey(const QString& value);
    QString anthropicModel() const;
    void setAnthropicModel(const QString& value);
    void setGoogleAPIKey(const QString& value);
    QString googleModel() const;
    void setGoogleModel(const QString& value);
    QString speechProvider() const;
    void setSpeechProvider(const QString& value);
    void setElevenLabsAPIKey(const QString& value);
    QString elevenLabsVoiceId() const;
    void setElevenLabsVoiceId(const QString& value);
    QString elevenLabsVoiceName() const;
    void setElevenLabsVoiceName(const QString& value);
    double elevenLabsVoiceStability() const;
    void setElevenLabsVoiceStability(double value);
    double elevenLabsVoiceClarity() const;
    void setElevenLabsVoiceClarity(double value);
    double elevenLabsVoiceStyle() const;
    void setElevenLabsVoiceStyle(double value);
    void setElevenLabsLastValidatedKey(const QString& value);

    PassthroughSubject<KeyboardShorcutType> keyboardShortcutPublisher;
    PassthroughSubject<bool> showsOnboardingPublisher;
    PassthroughSubject<bool> gotPermissionsPublisher;

private:
    // Reads that wait on the keyring, which would hold the main thread: the program reads keys with
    // readFromKeychain(); only the tests reach these (testsupport::WaitingKeyring).
    friend struct testsupport::WaitingKeyring;
    QString openAIAPIKey();
    QString anthropicAPIKey();
    QString googleAPIKey();
    QString elevenLabsAPIKey();
    QString elevenLabsLastValidatedKey();

    QString text(const char* key, const QString& fallback) const;
    void setText(const char* key, const QString& value);
    bool truth(const char* key, bool fallback) const;
    void setTruth(const char* key, bool value);
    double real(const char* key, double fallback) const;
    void setReal(const char* key, double value);
    // Keychain-backed text: empty when absent; assigning the empty text deletes the item.
    void setSecret(const QString& account, const QString& value);

    Defaults& m_defaults;
    SecretStore& m_secrets;
};
