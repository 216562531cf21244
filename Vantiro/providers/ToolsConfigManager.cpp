/*
 * Loads the tool configuration, builds from it the definitions offered to the model, and keeps the
 * search keys in the keychain. `loadConfiguration` has to run first, since the definitions come
 * from what it stored. The search tool is offered only when a provider key is found, so building
 * definitions can lead to keychain reads. Keys pass through one read path and one write path, each
 * in a synchronous and a background version that share `secretFrom`, `finishMove` and
 * `finishWrite`. Those helpers also retire older plain copies from the user defaults.
 */
#include "providers/ToolsConfigManager.h"

#include "common/ApplicationSupportManager.h"
#include "platform/Console.h"
#include "platform/Defaults.h"
#include "platform/SecretStore.h"
#include "providers/AnyCodable.h"

#include <QPointer>
#include <QStringDecoder>

#include <algorithm>

// Each keychain load, store and removal below passes this name, so changing it would put the keys
// stored so far out of reach.
const QString ToolsConfigManager::keychainService = QStringLiteral("kva.fsbjvxl.zdadasx");
const QString ToolsConfigManager::googleSearchEngineAccount = QStringLiteral("google-search-engine-id");
const QString ToolsConfigManager::googleSearchEngineLegacyKey = QStringLiteral("Vantiro.API.GoogleCX");

// Acts as the filter on the configuration file: a tool listed there under another name is logged
// and skipped. Names are compared with case.
const QStringList& supportedToolNames() {
    static const QStringList names{QStringLiteral("write"), QStringLiteral("speak"),   QStringLiteral("contact"),
                                   QStringLiteral("note"),  QStringLiteral("diagram"), QStringLiteral("flashcards"),
                                   QStringLiteral("quiz"),  QStringLiteral("search")};
    return names;
}

// --- the file ---

ToolConfiguration ToolConfiguration::fromJson(const JsonValue& json) {
    jsonread::expectObject(json, {});
    ToolConfiguration configuration;
    configuration.version = jsonread::requiredString(json, "version", {});
    const JsonValue& tools = jsonread::required(json, "tools", {});
    jsonread::expectObject(tools, {QStringLiteral("tools")});
    for (auto it = tools.begin(); it != tools.end(); ++it) {
        const QString name = qstr(it.key());
        const QStringList path{QStringLiteral("tools"), name};
        ToolConfig tool;
        // A tool without a description throws and so fails the whole file, whereas missing or
        // non-object "parameters" merely leave the tool without any.
        tool.description = jsonread::requiredString(it.value(), "description", path);
        const auto parameters = it.value().find("parameters");
        if (parameters != it.value().end() && parameters->is_object()) {
            for (auto p = parameters->begin(); p != parameters->end(); ++p) {
                try {
                    // Decoding each parameter inside its own `try` keeps the damage local: of
                    // {"a": "x", "b": null} the tool keeps "a".
                    tool.parameters[p.key()] =
                        AnyCodable::fromJson(p.value(), path + QStringList{QStringLiteral("parameters"), qstr(p.key())})
                            .value;
                } catch (const providers::DecodingError&) {
                    // A value no tool call could carry (a null somewhere) is left out on its own.
                }
            }
        }
        configuration.tools.emplace_back(name, std::move(tool));
    }
    return configuration;
}

ToolConfiguration ToolConfiguration::decode(const QByteArray& utf8) {
    return fromJson(parseJSON(utf8));
}

JsonValue ToolConfiguration::toJson() const {
    JsonValue tools = JsonValue::object();
    for (const auto& [name, tool] : this->tools) {
        JsonValue entry = JsonValue::object();
        entry["description"] = utf8(tool.description);
        JsonValue parameters = JsonValue::object();
        for (auto p = tool.parameters.begin(); p != tool.parameters.end(); ++p)
            parameters[p.key()] = AnyCodable(p.value()).toJson({QStringLiteral("tools"), name, qstr(p.key())});
        entry["parameters"] = std::move(parameters);
        tools[utf8(name)] = std::move(entry);
    }
    JsonValue out = JsonValue::object();
    out["version"] = utf8(version);
    out["tools"] = std::move(tools);
    return out;
}

// --- the manager ---

ToolsConfigManager& ToolsConfigManager::shared() {
    static ToolsConfigManager instance(Defaults::standard(), SecretStore::shared(),
                                       ApplicationSupportManager::shared());
    return instance;
}

ToolsConfigManager::ToolsConfigManager(Defaults& defaults, SecretStore& secrets, ApplicationSupportManager& support)
    : userDefaults(defaults), m_secrets(secrets), m_support(support) {
    // Refreshes the support files before anything can read them through this manager. The
    // configuration itself is not loaded here; that takes a call to `loadConfiguration`.
    m_support.updateSupportFiles();
}

void ToolsConfigManager::loadConfiguration() {
    std::optional<ToolConfiguration> result;
    const std::optional<QString> text = m_support.readFile(QStringLiteral("tools-config.json"));
    if (!text) {
        Console::line(QStringLiteral("❌ Failed to load any tool configuration file"));
    } else {
        try {
            result = ToolConfiguration::decode(text->toUtf8());
            Console::line(QStringLiteral("✅ Successfully decoded configuration from Application Support or bundle"));
        } catch (const providers::DecodingError& e) {
            Console::line(QStringLiteral("❌ Failed to decode configuration: ") + e.message());
        } catch (const JSONError& e) {
            Console::line(QStringLiteral("❌ Failed to decode configuration: ") + e.message());
        }
    }
    // Assigned on failure too, so a reload that fails discards the configuration loaded before
    // instead of keeping it.
    loadedConfiguration = std::move(result);

    if (!loadedConfiguration) {
        Console::line(QStringLiteral("⚠️ Failed to load tool configuration, will use hard-coded fallback"));
        return;
    }
    QStringList names;
    for (const auto& [name, tool] : loadedConfiguration->tools)
        names.append(name);
    // Only this copy for the log is sorted; the tools keep their own order.
    std::sort(names.begin(), names.end());
    Console::line(QStringLiteral("✅ Tool configuration loaded successfully with %1 tools").arg(names.size()));
    Console::line(QStringLiteral("📋 Loaded tools: ") + names.join(QStringLiteral(", ")));
}

QList<ToolDefinition> ToolsConfigManager::toolDefinitions() {
    return buildToolDefinitions([this] { return hasSearchAPIKey(); });
}

// A cheap test that lets the background path skip the keychain when no search tool is configured.
bool ToolsConfigManager::searchToolConfigured() const {
    if (!loadedConfiguration)
        return false;
    for (const auto& [name, tool] : loadedConfiguration->tools)
        if (name == QLatin1String("search"))
            return true;
    return false;
}

QCoro::Task<QList<ToolDefinition>> ToolsConfigManager::toolDefinitionsInBackground() {
    // The keys are read only when a search tool could be offered, as the call above reads them.
    bool hasKey = false;
    if (searchToolConfigured()) {
        const auto finding = preferredSearchProviderInBackground();
        const std::optional<SearchProvider> preferred = co_await finding;
        hasKey = preferred.has_value();
    }
    // The awaiting is over by now, so the shared builder gets a callback that returns a ready
    // answer and itself stays synchronous.
    co_return buildToolDefinitions([hasKey] { return hasKey; });
}

// Both public versions end here and differ only in how `hasSearchKey` finds its answer. Without a
// loaded configuration the list is empty, the same as for a file that names no tools; only the log
// tells them apart. `required` is never set on a definition, so the schemas built from these carry
// no "required" list.
QList<ToolDefinition> ToolsConfigManager::buildToolDefinitions(const std::function<bool()>& hasSearchKey) {
    if (!loadedConfiguration) {
        Console::line(QStringLiteral("❌ CRITICAL: tools-config.json not found - configuration system failure"));
        Console::line(QStringLiteral("❌ This should never happen since file is copied from bundle on startup"));
        return {};
    }
    if (loadedConfiguration->tools.empty()) {
        Console::line(QStringLiteral("📋 No tools configured - direct text responses only"));
        return {};
    }
    QList<ToolDefinition> definitions;
    for (const auto& [name, tool] : loadedConfiguration->tools) {
        if (!supportedToolNames().contains(name)) {
            Console::line(QStringLiteral("⚠️ Skipping unsupported tool '%1' from configuration").arg(name));
            continue;
        }
        // The order of the test matters: the callback may read the keychain, so it is called only
        // once a search tool is actually met.
        if (name == QLatin1String("search") && !hasSearchKey()) {
            Console::line(QStringLiteral("⚠️ Skipping search tool - no search provider API keys configured"));
            continue;
        }
        ToolDefinition definition;
        definition.name = name;
        definition.description = tool.description;
        for (auto p = tool.parameters.begin(); p != tool.parameters.end(); ++p) {
            // Each parameter must map to an object in the schema, so a bare value is wrapped:
            // "string" becomes {"value": "string"}.
            if (p.value().is_object())
                definition.parameters[p.key()] = p.value();
            else
                definition.parameters[p.key()] = JsonValue{{"value", p.value()}};
        }
        definitions.append(std::move(definition));
    }
    return definitions;
}

// --- the search keys ---

QString ToolsConfigManager::keychainAccount(SearchProvider provider) {
    switch (provider) {
    case SearchProvider::tavily:
        return QStringLiteral("api-key-tavily");
    case SearchProvider::brave:
        return QStringLiteral("api-key-brave");
    case SearchProvider::google:
        return QStringLiteral("api-key-google-search");
    case SearchProvider::fallback:
        break;
    }
    // An empty account for `fallback`, which has no key. The callers that could be given it return
    // before using this name.
    return {};
}

QString ToolsConfigManager::legacyDefaultsKey(SearchProvider provider) {
    switch (provider) {
    case SearchProvider::tavily:
        return QStringLiteral("Vantiro.API.Tavily");
    case SearchProvider::brave:
        return QStringLiteral("Vantiro.API.Brave");
    case SearchProvider::google:
        return QStringLiteral("Vantiro.API.Google");
    case SearchProvider::fallback:
        break;
    }
    return {};
}

// Reading can also write: when the value came from the plain copy and the keychain has no item, it
// is moved over on the way. `moveOver` is true only together with a non-empty value, which is why
// `value` can be dereferenced without a test.
std::optional<QString> ToolsConfigManager::readSecret(const QString& account, const QString& legacyKey) {
    bool moveOver = false;
    std::optional<QString> value = secretFrom(m_secrets.load(keychainService, account), legacyKey, moveOver);
    if (moveOver)
        finishMove(m_secrets.store(keychainService, account, value->toUtf8()), account, legacyKey);
    return value;
}

QCoro::Task<std::optional<QString>> ToolsConfigManager::readSecretInBackground(QString account, QString legacyKey,
                                                                               bool* keyringAnswered) {
    QPointer<ToolsConfigManager> self(this);
    // Remembers how many writes this account has seen, to notice one that begins while the load is
    // awaited.
    const int writesBefore = m_writesStarted.value(account);
    const auto reading = m_secrets.loadInBackground(keychainService, account);
    const SecretStore::Lookup lookup = co_await reading;
    // Filled in before the check on `self`, so the caller gets it even if the manager is gone.
    // "Not found" counts as an answer; only `notAvailable` does not. The pointer has to stay valid
    // until the task finishes.
    if (keyringAnswered)
        *keyringAnswered = lookup.status != SecretStore::notAvailable;
    // The manager may have been destroyed during the await, and `secretFrom` needs its members.
    if (!self)
        co_return std::nullopt;
    bool moveOver = false;
    std::optional<QString> value = secretFrom(lookup, legacyKey, moveOver);
    // If the count was 2 before the load and is 3 now, someone has set or removed the key
    // meanwhile. Storing the old plain copy would then overwrite the newer key or bring back a
    // removed one, so the move is dropped.
    if (moveOver && m_writesStarted.value(account) == writesBefore) {
        const auto moving = m_secrets.storeInBackground(keychainService, account, value->toUtf8());
        const int status = co_await moving;
        if (self)
            finishMove(status, account, legacyKey);
    }
    co_return value;
}

// Decides where a secret comes from, without touching the keychain itself. A non-empty item that
// is valid UTF-8 wins; otherwise the plain copy under `legacyKey` is used if there is one. An
// empty result means neither place has a usable value.
std::optional<QString> ToolsConfigManager::secretFrom(const SecretStore::Lookup& lookup, const QString& legacyKey,
                                                      bool& moveOver) {
    moveOver = false;
    // A stored but empty item counts as no item, so a plain copy may replace it. Bytes that are
    // not UTF-8, or any other status, leave this false: the plain copy is returned but not moved.
    const bool noItem = lookup.status == SecretStore::itemNotFound ||
                        (lookup.status == SecretStore::success && (!lookup.data || lookup.data->isEmpty()));
    if (lookup.status == SecretStore::success && lookup.data && !lookup.data->isEmpty()) {
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder.decode(*lookup.data);
        if (!decoder.hasError())
            return text;
    }

    const QVariant plainValue = userDefaults.value(legacyKey);
    // A value of another type under this key is ignored instead of being converted to text.
    const QString plain = plainValue.typeId() == QMetaType::QString ? plainValue.toString() : QString();
    if (plain.isEmpty())
        return std::nullopt;
    // Move the plain copy into the keychain, and drop it only once the keychain holds it. An item
    // that exists but could not be read is left alone rather than overwritten.
    moveOver = noItem;
    return plain;
}

// A failed store keeps the plain copy, so the value stays readable and a later read can try the
// move again.
void ToolsConfigManager::finishMove(int status, const QString& account, const QString& legacyKey) {
    if (status == SecretStore::success)
        userDefaults.remove(legacyKey);
    else
        Console::line(QStringLiteral("⚠️ Failed to store %1 in Keychain: %2").arg(account).arg(status));
}

void ToolsConfigManager::writeSecret(const std::optional<QString>& value, const QString& account,
                                     const QString& legacyKey) {
    // Counted before the keychain is touched, so that a background read under way can see that its
    // result is out of date.
    m_writesStarted[account] += 1;
    // An empty string means the same as no value: both remove the item.
    const bool storing = value && !value->isEmpty();
    const int status = storing ? m_secrets.store(keychainService, account, value->toUtf8())
                               : m_secrets.remove(keychainService, account);
    finishWrite(storing, status, account, legacyKey);
}

QCoro::Task<int> ToolsConfigManager::writeSecretInBackground(std::optional<QString> value, QString account,
                                                             QString legacyKey) {
    QPointer<ToolsConfigManager> self(this);
    // A QCoro task runs at once up to its first suspension, so the write is counted before the
    // caller gets the task back.
    m_writesStarted[account] += 1;
    const bool storing = value && !value->isEmpty();
    int status = SecretStore::success;
    if (storing) {
        const auto writing = m_secrets.storeInBackground(keychainService, account, value->toUtf8());
        status = co_await writing;
    } else {
        const auto writing = m_secrets.removeInBackground(keychainService, account);
        status = co_await writing;
    }
    // The keychain work is done, but clearing the plain copy needs the manager, so only the status
    // is passed on.
    if (!self)
        co_return status;
    co_return finishWrite(storing, status, account, legacyKey);
}

// Common end of both write paths. A failed store returns early and keeps the plain copy, which may
// be the only one left. The status comes back unchanged, so removing a key that was not stored
// reports `itemNotFound`.
int ToolsConfigManager::finishWrite(bool storing, int status, const QString& account, const QString& legacyKey) {
    if (storing && status != SecretStore::success) {
        Console::line(QStringLiteral("⚠️ Failed to store %1 in Keychain: %2").arg(account).arg(status));
        return status;
    }
    // Removing an item that does not exist has reached its goal, so it is not logged as a failure.
    if (!storing && status != SecretStore::success && status != SecretStore::itemNotFound)
        Console::line(QStringLiteral("⚠️ Failed to delete %1 from Keychain: %2").arg(account).arg(status));
    // Needed after a removal as well: with the item gone, `secretFrom` would find the plain copy,
    // and the next read would put the deleted key back into the keychain.
    if (userDefaults.contains(legacyKey))
        userDefaults.remove(legacyKey);
    return status;
}

std::optional<QString> ToolsConfigManager::apiKey(SearchProvider provider) {
    if (provider == SearchProvider::fallback)
        return std::nullopt;
    return readSecret(keychainAccount(provider), legacyDefaultsKey(provider));
}

void ToolsConfigManager::setAPIKey(const std::optional<QString>& key, SearchProvider provider) {
    if (provider == SearchProvider::fallback)
        return;
    writeSecret(key, keychainAccount(provider), legacyDefaultsKey(provider));
}

QCoro::Task<int> ToolsConfigManager::setAPIKeyInBackground(std::optional<QString> key, SearchProvider provider) {
    // There is nothing to store for `fallback`, and this is reported as success, not as an error.
    if (provider == SearchProvider::fallback)
        co_return SecretStore::success;
    const auto writing =
        writeSecretInBackground(std::move(key), keychainAccount(provider), legacyDefaultsKey(provider));
    co_return co_await writing;
}

// The order of the list is the preference: with keys for Brave and Google stored, the answer is
// Brave and the Google key is not read. Each `apiKey` call may also move a plain copy into the
// keychain.
std::optional<SearchProvider> ToolsConfigManager::preferredSearchProvider() {
    for (SearchProvider p : {SearchProvider::tavily, SearchProvider::brave, SearchProvider::google}) {
        if (apiKey(p))
            return p;
    }
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> ToolsConfigManager::apiKeyInBackground(SearchProvider provider,
                                                                           bool* keyringAnswered) {
    if (provider == SearchProvider::fallback)
        co_return std::nullopt;
    const auto reading =
        readSecretInBackground(keychainAccount(provider), legacyDefaultsKey(provider), keyringAnswered);
    co_return co_await reading;
}

// Same preference as `preferredSearchProvider`, but it gives up at the first keychain read that
// gets no answer. A plain copy still counts in that case, because the key is tested before
// `answered`.
QCoro::Task<std::optional<SearchProvider>> ToolsConfigManager::preferredSearchProviderInBackground() {
    for (SearchProvider p : {SearchProvider::tavily, SearchProvider::brave, SearchProvider::google}) {
        bool answered = true;
        const auto reading = readSecretInBackground(keychainAccount(p), legacyDefaultsKey(p), &answered);
        const std::optional<QString> key = co_await reading;
        if (key)
            co_return p;
        if (!answered)
            co_return std::nullopt; // one limit for the whole search: the next reads would queue behind this one
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> ToolsConfigManager::googleSearchEngineIDInBackground() {
    const auto reading = readSecretInBackground(googleSearchEngineAccount, googleSearchEngineLegacyKey);
    co_return co_await reading;
}

// Keeps the order of the given list. Unlike the search for the preferred provider it does not stop
// at the first hit, so it reads the keychain for each entry except `fallback`.
QList<SearchProvider> ToolsConfigManager::withStoredKeys(const QList<SearchProvider>& providers) {
    QList<SearchProvider> out;
    for (SearchProvider p : providers) {
        if (p != SearchProvider::fallback && apiKey(p))
            out.append(p);
    }
    return out;
}

QList<SearchProvider> ToolsConfigManager::availableSearchProviders() {
    return withStoredKeys(SearchProvider::allCases());
}

bool ToolsConfigManager::hasSearchAPIKey() {
    return preferredSearchProvider().has_value();
}

std::optional<QString> ToolsConfigManager::googleSearchEngineID() {
    return readSecret(googleSearchEngineAccount, googleSearchEngineLegacyKey);
}

// The engine identifier follows the same path as the keys but has its own account, so changing it
// leaves the Google key alone. An empty identifier removes it.
void ToolsConfigManager::setGoogleSearchEngineID(const std::optional<QString>& identifier) {
    writeSecret(identifier, googleSearchEngineAccount, googleSearchEngineLegacyKey);
}
