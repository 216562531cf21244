/*
 * Keeps the chosen search service, the enable flag and the query history in Defaults, and checks
 * the first two against the stored keys before writing them. The constructor restores the choice
 * and subscribes to key changes; from then on, losing the last search key switches the flag off.
 * The overloads without a key argument query ToolsConfigManager and pass the answer to the ones
 * that take it, so the rules live in one place.
 */
#include "providers/SearchManager.h"

#include "platform/Console.h"
#include "platform/Defaults.h"
#include "providers/ToolsConfigManager.h"

QString SearchStats::summary() const {
    const QString recent =
        recentSearches.isEmpty() ? QStringLiteral("None") : recentSearches.join(QStringLiteral(", "));
    return QStringList{
        QStringLiteral("Search Provider: ") + currentProvider.displayName(),
        QStringLiteral("Status: ") + (isEnabled ? QStringLiteral("Enabled") : QStringLiteral("Disabled")),
        QStringLiteral("Total Searches: %1").arg(totalSearches), QStringLiteral("Recent Queries: ") + recent}
        .join(QLatin1Char('\n'));
}

// Built on the first call, which also reads the stored provider and makes the connection.
SearchManager& SearchManager::shared() {
    static SearchManager instance(Defaults::standard(), ToolsConfigManager::shared());
    return instance;
}

SearchManager::SearchManager(Defaults& defaults, ToolsConfigManager& keys) : userDefaults(defaults), m_keys(keys) {
    const QVariant stored = userDefaults.value(providerKey);
    // A value that is missing, of another type or not a known raw value leaves the tavily default
    // in place.
    if (stored.typeId() == QMetaType::QString) {
        if (auto provider = SearchProvider::fromRawValue(stored.toString()))
            m_currentSearchProvider = *provider;
    }
    // Direct: the handler runs on the thread that announces the change, and the connection goes
    // when either object does.
    connect(&m_keys, &ToolsConfigManager::toolsConfigurationDidChange, this,
            &SearchManager::toolsConfigurationDidChange, Qt::DirectConnection);
}

bool SearchManager::hasConfiguredProvider() {
    return m_keys.hasSearchAPIKey();
}

QList<SearchProvider> SearchManager::availableProviders() {
    return m_keys.withStoredKeys(SearchProvider::allCases());
}

void SearchManager::setSearchProvider(SearchProvider provider) {
    setSearchProvider(provider, availableProviders());
}

void SearchManager::setSearchProvider(SearchProvider provider, const QList<SearchProvider>& keyed) {
    // fallback is refused even if the list holds it. A refusal changes neither the member nor the
    // stored value.
    if (provider == SearchProvider::fallback || !keyed.contains(provider)) {
        Console::line(
            QStringLiteral("SearchManager: Cannot set provider %1 - no API key configured").arg(provider.caseName()));
        return;
    }
    // Member and stored value change together, so the next start restores this same choice through
    // fromRawValue.
    m_currentSearchProvider = provider;
    userDefaults.setValue(providerKey, provider.rawValue());
}

void SearchManager::updateSearchEnabled(bool enabled) {
    updateSearchEnabled(enabled, hasConfiguredProvider());
}

void SearchManager::updateSearchEnabled(bool enabled, bool keyStored) {
    // Without a key the flag is written as false even when the caller asks for true.
    userDefaults.setValue(enableSearchKey, keyStored ? enabled : false);
}

QStringList SearchManager::searchHistory() const {
    return userDefaults.stringList(searchHistoryKey);
}

void SearchManager::setSearchHistory(const QStringList& history) {
    // Keeps the last maximumHistory entries: with 13 the first 3 are dropped, with 4 the start
    // would be -6 and is raised to 0, which keeps them all.
    userDefaults.setValue(searchHistoryKey, history.mid(qMax<qsizetype>(0, history.size() - maximumHistory)));
}

void SearchManager::clearSearchHistory() {
    setSearchHistory({});
}

void SearchManager::resetToDefaults() {
    setSearchProvider(SearchProvider::tavily);
    updateSearchEnabled(true);
    clearSearchHistory();
}

SearchStats SearchManager::searchStats() {
    SearchStats stats;
    stats.totalSearches = searchHistory().size();
    stats.recentSearches = searchHistory().mid(0, recentCount);
    stats.currentProvider = m_currentSearchProvider;
    stats.isEnabled = hasConfiguredProvider();
    return stats;
}

// Acts only on a map whose "hasSearch" is a real boolean false; anything else is ignored. A true
// value does not turn search back on.
void SearchManager::toolsConfigurationDidChange(const QVariant& userInfo) {
    if (userInfo.typeId() != QMetaType::QVariantMap)
        return;
    const QVariant hasSearch = userInfo.toMap().value(QStringLiteral("hasSearch"));
    if (hasSearch.typeId() != QMetaType::Bool || hasSearch.toBool())
        return;
    // Writes and logs only if the flag was on, so repeated notifications do nothing more. The
    // selected provider stays as it is.
    if (userDefaults.boolean(enableSearchKey, false)) {
        userDefaults.setValue(enableSearchKey, false);
        Console::line(QStringLiteral("SearchManager: Disabled search due to no available providers"));
    }
}
