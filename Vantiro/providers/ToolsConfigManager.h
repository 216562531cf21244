#pragma once

#include "common/Json.h"
#include "providers/SearchProvider.h"
#include "providers/ToolDefinition.h"

#include "platform/SecretStore.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class ApplicationSupportManager;
class Defaults;
namespace testsupport {
struct WaitingKeyring;
}

// One entry of "tools-config.json": what the tool does and its parameters' schemas (each value
// one that an AnyCodable can hold).
struct ToolConfig {
    QString description;
    JsonValue parameters = JsonValue::object();
};

// The decoded "tools-config.json". Tools keep the order of the file.
struct ToolConfiguration {
    QString version;
    std::vector<std::pair<QString, ToolConfig>> tools;

    // Throws providers::DecodingError when the file's shape is rejected (a bad parameter is only dropped).
    static ToolConfiguration fromJson(const JsonValue& json);
    // Throws JSONError for text that is not JSON, providers::DecodingError as above.
    static ToolConfiguration decode(const QByteArray& utf8);
    // "version", then "tools"; every parameter value written through AnyCodable.
    JsonValue toJson() const;
};

// The only tool names the model may be offered.
const QStringList& supportedToolNames();

// The tool configuration and the one store of the web-search keys and the Google search-engine
// identifier (secrets in the keychain; values left in the user defaults by older versions are
// read and moved over).
class ToolsConfigManager : public QObject {
    Q_OBJECT
public:
    static constexpr const char* toolsConfigurationDidChangeName = "ToolsConfigurationDidChange";
    static const QString keychainService;

    static ToolsConfigManager& shared();

    // Brings the support files up to date through `support` before anything reads them.
    ToolsConfigManager(Defaults& defaults, SecretStore& secrets, ApplicationSupportManager& support);

    void loadConfiguration();
    // The tools to offer now, built afresh on every call, with the search keys read on the keyring's
    // reader thread: the GUI thread waits on nothing, and a keyring that does not answer within its
    // limit gives no search tool.
    QCoro::Task<QList<ToolDefinition>> toolDefinitionsInBackground();

    // A non-empty key is stored; none or empty text removes it. Nothing for fallback.
    void setAPIKey(const std::optional<QString>& key, SearchProvider provider);
    // The same on the keyring's thread, queued behind earlier reads and writes in call order; the
    // status is SecretStore's (success for fallback, which stores nothing).
    QCoro::Task<int> setAPIKeyInBackground(std::optional<QString> key, SearchProvider provider);
    // The stored key of a search service (none when nothing or only empty text is stored, and
    // always none for fallback), the first service with a key, and Google's engine identifier, read
    // on the keyring's reader thread. A keyring that does not answer ends the search for keys: nothing more is asked of
    // it. `keyringAnswered`, when given, is set false when the keyring did not answer within its limit.
    QCoro::Task<std::optional<QString>> apiKeyInBackground(SearchProvider provider, bool* keyringAnswered = nullptr);
    QCoro::Task<std::optional<SearchProvider>> preferredSearchProviderInBackground();
    QCoro::Task<std::optional<QString>> googleSearchEngineIDInBackground();
    void setGoogleSearchEngineID(const std::optional<QString>& identifier);

    // Where each value lives: the keychain account, and the user-defaults key older versions used.
    static QString keychainAccount(SearchProvider provider);
    static QString legacyDefaultsKey(SearchProvider provider);
    static const QString googleSearchEngineAccount;
    static const QString googleSearchEngineLegacyKey;

    Defaults& userDefaults;
    std::optional<ToolConfiguration> loadedConfiguration;
    bool isCurrentlyUpdating = false;

Q_SIGNALS:
    // The configuration changed; `userInfo` is a map whose Boolean "hasSearch" says whether the
    // search tool is still offered. Nothing in this class emits it (the file is read once per run).
    void toolsConfigurationDidChange(const QVariant& userInfo);

private:
    // Reads that wait on the keyring, which would hold the main thread: the program uses the
    // ...InBackground() forms; only the tests reach these (testsupport::WaitingKeyring), and the
    // search manager's own forms for them.
    friend struct testsupport::WaitingKeyring;
    friend class SearchManager;
    QList<ToolDefinition> toolDefinitions();
    std::optional<QString> apiKey(SearchProvider provider);
    std::optional<SearchProvider> preferredSearchProvider();
    QList<SearchProvider> availableSearchProviders();
    bool hasSearchAPIKey();
    std::optional<QString> googleSearchEngineID();
    // The given providers, in their order and with duplicates kept, that are not `fallback` and
    // whose key the store holds.
    QList<SearchProvider> withStoredKeys(const QList<SearchProvider>& providers);

    std::optional<QString> readSecret(const QString& account, const QString& legacyKey);
    QCoro::Task<std::optional<QString>> readSecretInBackground(QString account, QString legacyKey,
                                                               bool* keyringAnswered = nullptr);
    // The key from the keychain's answer, or else the plain value older versions left; `moveOver`
    // says that value should be stored in the keychain (no item is there to be overwritten).
    std::optional<QString> secretFrom(const SecretStore::Lookup& lookup, const QString& legacyKey, bool& moveOver);
    // After the plain value was stored with `status`: drops the plain copy once the keychain holds it.
    void finishMove(int status, const QString& account, const QString& legacyKey);
    QList<ToolDefinition> buildToolDefinitions(const std::function<bool()>& hasSearchKey);
    bool searchToolConfigured() const;
    void writeSecret(const std::optional<QString>& value, const QString& account, const QString& legacyKey);
    QCoro::Task<int> writeSecretInBackground(std::optional<QString> value, QString account, QString legacyKey);
    // After a write's answer: the plain copy goes unless a store failed (it is then all there is).
    int finishWrite(bool storing, int status, const QString& account, const QString& legacyKey);

    SecretStore& m_secrets;
    ApplicationSupportManager& m_support;
    // Writes started per account: a read that sees one started after it leaves the plain copy to
    // that write, which would otherwise be overwritten by a move queued behind it.
    QHash<QString, int> m_writesStarted;
};
