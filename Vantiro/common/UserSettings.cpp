/*
 * Reads and writes the user's settings through two stores. Plain values pass through the text,
 * truth and real helpers to the defaults, with each getter handing its fallback along with the
 * key. Secrets go to the SecretStore under serviceName and an account name, by two routes: the
 * blocking calls behind setSecret(), which log a failure and return nothing, and the coroutines,
 * which hand the store's status back. setSecret() and writeToKeychain() both take an empty key as
 * a request to delete. One secret also moves from the defaults to the keychain when it is read.
 */
#include "common/UserSettings.h"

#include "platform/Console.h"
#include "platform/Defaults.h"
#include "platform/SecretStore.h"

#include <QStringDecoder>

namespace {
// These three serve both as the getters' fallbacks and as defaultBinding in KeyboardShorcutType,
// so the default a listener is told of is the one a getter falls back to.
const QString kDefaultTextMode = QStringLiteral("⌃ ⇧ T");
const QString kDefaultDictation = QStringLiteral("⌃ ⇧ D");
const QString kDefaultReferThis = QStringLiteral("⌃ ⇧ R");
// Names both the keychain account and the entry in the defaults that the value is migrated from;
// with a different string neither stored copy would be found.
const QString kLastValidatedAccount = QStringLiteral("elevenLabsLastValidatedKey");
} // namespace

// The three factories pair a kind with its own default, so a caller cannot combine, say,
// toggleDictation with the default of another shortcut.
KeyboardShorcutType KeyboardShorcutType::toggleDictation(const QString& newBinding) {
    return {Case::toggleDictation, newBinding, kDefaultDictation};
}
KeyboardShorcutType KeyboardShorcutType::registerReference(const QString& newBinding) {
    return {Case::registerReference, newBinding, kDefaultReferThis};
}
KeyboardShorcutType KeyboardShorcutType::toggleTextMode(const QString& newBinding) {
    return {Case::toggleTextMode, newBinding, kDefaultTextMode};
}

UserSettings::UserSettings() : UserSettings(Defaults::standard(), SecretStore::shared()) {}

// Both stores are held by reference, so they must outlive this object.
UserSettings::UserSettings(Defaults& defaults, SecretStore& secrets) : m_defaults(defaults), m_secrets(secrets) {}

void UserSettings::saveToKeychain(const QString& key, const QString& account) {
    // Written in place: a failed write leaves the key stored before it.
    const int status = m_secrets.store(serviceName, account, key.toUtf8());
    // The log line names the account and the status, not the key. Nothing is returned, so a caller
    // that must know whether the write held has to read the item back.
    if (status != SecretStore::success)
        Console::line(QStringLiteral("⚠️ Failed to store %1 in Keychain: %2").arg(account).arg(status));
}

namespace {
// Turns a lookup into text, with one answer for every failure: a bad status, absent data and bytes
// that are not valid UTF-8 all give an empty string.
QString keyText(const SecretStore::Lookup& lookup) {
    if (lookup.status != SecretStore::success || !lookup.data)
        return {};
    // Stateless makes a sequence cut off at the end count as an error, instead of being kept for a
    // next chunk that will not come.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The QString type matters: decode() returns a lazy result, and converting it is what runs the
    // decoder. With auto here, hasError() would be asked before anything was decoded.
    QString text = decoder.decode(*lookup.data);
    return decoder.hasError() ? QString() : text;
}
} // namespace

// The status is dropped here, so a missing item and a failed read look the same;
// readFromKeychain() keeps them apart.
QString UserSettings::loadFromKeychain(const QString& account) {
    return keyText(m_secrets.load(serviceName, account));
}

// The account is taken by value because the coroutine can outlast the caller's string while it is
// suspended. After the co_await only locals are used, no members.
QCoro::Task<UserSettings::KeychainRead> UserSettings::readFromKeychain(QString account) {
    const auto reading = m_secrets.loadInBackground(serviceName, account);
    const SecretStore::Lookup lookup = co_await reading;
    co_return KeychainRead{lookup.status, keyText(lookup), lookup.answered};
}

// Both strings are by value for the same reason as in readFromKeychain(): the account is still
// needed for the log line after the wait.
QCoro::Task<int> UserSettings::writeToKeychain(QString key, QString account) {
    if (key.isEmpty()) {
        const auto removing = m_secrets.removeInBackground(serviceName, account);
        const int status = co_await removing;
        // Deleting what is not there already gives the wanted result, so it is not logged. The
        // status is still returned as it is, and a caller must expect itemNotFound as well as
        // success.
        if (status != SecretStore::success && status != SecretStore::itemNotFound)
            Console::line(QStringLiteral("⚠️ Failed to delete %1 from Keychain: %2").arg(account).arg(status));
        co_return status;
    }
    const auto storing = m_secrets.storeInBackground(serviceName, account, key.toUtf8());
    const int status = co_await storing;
    if (status != SecretStore::success)
        Console::line(QStringLiteral("⚠️ Failed to store %1 in Keychain: %2").arg(account).arg(status));
    co_return status;
}

void UserSettings::deleteFromKeychain(const QString& account) {
    const int status = m_secrets.remove(serviceName, account);
    // Clearing a key that was not stored is an ordinary case, so itemNotFound stays out of the
    // log.
    if (status != SecretStore::success && status != SecretStore::itemNotFound)
        Console::line(QStringLiteral("⚠️ Failed to delete %1 from Keychain: %2").arg(account).arg(status));
}

// Matching is exact and case-sensitive. The accounts must stay the same strings as in the key
// getters and setters below, or a key saved there would not be found through this lookup. Note
// that "gemini" leads to "api-key-google".
std::optional<QString> UserSettings::apiKeyAccount(const QString& provider) {
    if (provider == QLatin1String("openai"))
        return QStringLiteral("api-key-openai");
    if (provider == QLatin1String("anthropic"))
        return QStringLiteral("api-key-anthropic");
    if (provider == QLatin1String("gemini"))
        return QStringLiteral("api-key-google");
    return std::nullopt;
}

// The typed helpers wrap the key as Latin-1, so keys have to be plain ASCII or Latin-1 literals.
QString UserSettings::text(const char* key, const QString& fallback) const {
    return m_defaults.string(QLatin1String(key), fallback);
}
void UserSettings::setText(const char* key, const QString& value) {
    m_defaults.setValue(QLatin1String(key), value);
}
bool UserSettings::truth(const char* key, bool fallback) const {
    return m_defaults.boolean(QLatin1String(key), fallback);
}
void UserSettings::setTruth(const char* key, bool value) {
    m_defaults.setValue(QLatin1String(key), value);
}
double UserSettings::real(const char* key, double fallback) const {
    return m_defaults.real(QLatin1String(key), fallback);
}
void UserSettings::setReal(const char* key, double value) {
    m_defaults.setValue(QLatin1String(key), value);
}

// Goes through the two virtual calls, so a subclass that overrides them also sees what the key
// setters store. writeToKeychain() talks to the store directly and does not pass through them.
void UserSettings::setSecret(const QString& account, const QString& value) {
    // Only emptiness counts: a key of a single space is stored as typed.
    if (value.isEmpty())
        deleteFromKeychain(account);
    else
        saveToKeychain(value, account);
}

QString UserSettings::userName() const {
    return text("userName", {});
}
void UserSettings::setUserName(const QString& v) {
    setText("userName", v);
}
QString UserSettings::voiceShortcut() const {
    return text("voiceShortcut", QStringLiteral("fn"));
}
void UserSettings::setVoiceShortcut(const QString& v) {
    setText("voiceShortcut", v);
}
// This is the text-mode shortcut, despite its general name: its fallback is kDefaultTextMode.
QString UserSettings::keyboardShortcut() const {
    return text("keyboardShortcut", kDefaultTextMode);
}
// The shortcut setters just store the string; they do not send on keyboardShortcutPublisher.
void UserSettings::setKeyboardShortcut(const QString& v) {
    setText("keyboardShortcut", v);
}
QString UserSettings::toggleDictationShortcut() const {
    return text("toggleDictation", kDefaultDictation);
}
void UserSettings::setToggleDictationShortcut(const QString& v) {
    setText("toggleDictation", v);
}
QString UserSettings::registerReferenceShortcut() const {
    return text("registerReference", kDefaultReferThis);
}
void UserSettings::setRegisterReferenceShortcut(const QString& v) {
    setText("registerReference", v);
}
bool UserSettings::hasCompletedOnboarding() const {
    return truth("hasCompletedOnboarding", false);
}
void UserSettings::setHasCompletedOnboarding(bool v) {
    setTruth("hasCompletedOnboarding", v);
}
bool UserSettings::gotAllPermissions() const {
    return truth("gotAllPermissions", false);
}
void UserSettings::setGotAllPermissions(bool v) {
    setTruth("gotAllPermissions", v);
}
QString UserSettings::machineID() const {
    return text("machineID", {});
}
void UserSettings::setMachineID(const QString& v) {
    setText("machineID", v);
}
QString UserSettings::apiKey() const {
    return text("apiKey", {});
}
void UserSettings::setApiKey(const QString& v) {
    setText("apiKey", v);
}
QString UserSettings::profile() const {
    return text("profile", {});
}
void UserSettings::setProfile(const QString& v) {
    setText("profile", v);
}
QString UserSettings::persona() const {
    return text("persona", {});
}
void UserSettings::setPersona(const QString& v) {
    setText("persona", v);
}
// The value is one of the names apiKeyAccount() knows, and the fallback leads to "api-key-openai".
// The setter does not check it, and an unknown name gives no account later.
QString UserSettings::selectedAIProvider() const {
    return text("selectedAIProvider", QStringLiteral("openai"));
}
void UserSettings::setSelectedAIProvider(const QString& v) {
    setText("selectedAIProvider", v);
}
bool UserSettings::useCloudAI() const {
    return truth("useCloudAI", false);
}
void UserSettings::setUseCloudAI(bool v) {
    setTruth("useCloudAI", v);
}
// Waits for the keyring on the calling thread, as do the other key getters here.
QString UserSettings::openAIAPIKey() {
    return loadFromKeychain(QStringLiteral("api-key-openai"));
}
void UserSettings::setOpenAIAPIKey(const QString& v) {
    setSecret(QStringLiteral("api-key-openai"), v);
}
QString UserSettings::openaiModel() const {
    return text("openaiModel", QStringLiteral("gpt-4o"));
}
void UserSettings::setOpenaiModel(const QString& v) {
    setText("openaiModel", v);
}
QString UserSettings::anthropicAPIKey() {
    return loadFromKeychain(QStringLiteral("api-key-anthropic"));
}
void UserSettings::setAnthropicAPIKey(const QString& v) {
    setSecret(QStringLiteral("api-key-anthropic"), v);
}
QString UserSettings::anthropicModel() const {
    return text("anthropicModel", QStringLiteral("claude-3-5-haiku-20241022"));
}
void UserSettings::setAnthropicModel(const QString& v) {
    setText("anthropicModel", v);
}
QString UserSettings::googleAPIKey() {
    return loadFromKeychain(QStringLiteral("api-key-google"));
}
void UserSettings::setGoogleAPIKey(const QString& v) {
    setSecret(QStringLiteral("api-key-google"), v);
}
QString UserSettings::googleModel() const {
    return text("googleModel", QStringLiteral("gemini-1.5-flash"));
}
void UserSettings::setGoogleModel(const QString& v) {
    setText("googleModel", v);
}
QString UserSettings::speechProvider() const {
    return text("speechProvider", QStringLiteral("apple"));
}
void UserSettings::setSpeechProvider(const QString& v) {
    setText("speechProvider", v);
}
QString UserSettings::elevenLabsAPIKey() {
    return loadFromKeychain(QStringLiteral("api-key-elevenlabs"));
}
void UserSettings::setElevenLabsAPIKey(const QString& v) {
    setSecret(QStringLiteral("api-key-elevenlabs"), v);
}
QString UserSettings::elevenLabsVoiceId() const {
    return text("elevenLabsVoiceId", {});
}
void UserSettings::setElevenLabsVoiceId(const QString& v) {
    setText("elevenLabsVoiceId", v);
}
QString UserSettings::elevenLabsVoiceName() const {
    return text("elevenLabsVoiceName", {});
}
void UserSettings::setElevenLabsVoiceName(const QString& v) {
    setText("elevenLabsVoiceName", v);
}
// The voice values are stored as given, with no range check in the setters; the fallbacks apply
// while nothing is stored.
double UserSettings::elevenLabsVoiceStability() const {
    return real("elevenLabsVoiceStability", 0.5);
}
void UserSettings::setElevenLabsVoiceStability(double v) {
    setReal("elevenLabsVoiceStability", v);
}
double UserSettings::elevenLabsVoiceClarity() const {
    return real("elevenLabsVoiceClarity", 0.75);
}
void UserSettings::setElevenLabsVoiceClarity(double v) {
    setReal("elevenLabsVoiceClarity", v);
}
double UserSettings::elevenLabsVoiceStyle() const {
    return real("elevenLabsVoiceStyle", 0.0);
}
void UserSettings::setElevenLabsVoiceStyle(double v) {
    setReal("elevenLabsVoiceStyle", v);
}

// The keychain is asked first, so once it holds a value the plain copy is not consulted. If only
// the plain copy exists, it is written to the keychain, read back, and then removed from the
// defaults.
QString UserSettings::elevenLabsLastValidatedKey() {
    const QString stored = loadFromKeychain(kLastValidatedAccount);
    if (!stored.isEmpty())
        return stored;
    // An older build kept this copy of a key in the user defaults: move it into the keychain,
    // and drop the plain copy only once the keychain holds it.
    const QString plain = m_defaults.string(kLastValidatedAccount);
    if (plain.isEmpty())
        return {};
    saveToKeychain(plain, kLastValidatedAccount);
    // saveToKeychain() returns nothing, so reading the value back is the proof that it was stored.
    // If the write failed, the comparison fails, the plain copy stays, and the next call tries
    // again. The caller gets the value either way.
    if (loadFromKeychain(kLastValidatedAccount) == plain)
        m_defaults.remove(kLastValidatedAccount);
    return plain;
}

void UserSettings::setElevenLabsLastValidatedKey(const QString& v) {
    setSecret(kLastValidatedAccount, v);
    // Clearing it must not bring back an unmigrated plain copy on the next read.
    if (v.isEmpty() && m_defaults.contains(kLastValidatedAccount))
        m_defaults.remove(kLastValidatedAccount);
}
