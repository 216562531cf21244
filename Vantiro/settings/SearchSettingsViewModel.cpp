#include "settings/SearchSettingsViewModel.h"

#include "common/TextHelpers.h"
#include "platform/Console.h"
#include "providers/SearchManager.h"
#include "providers/ToolsConfigManager.h"

namespace {

const QList<SearchProvider> keyedProviders{SearchProvider::tavily, SearchProvider::brave, SearchProvider::google};

} // namespace

SearchSettingsViewModel::SearchSettingsViewModel()
    : SearchSettingsViewModel(ToolsConfigManager::shared(), SearchManager::shared()) {}

SearchSettingsViewModel::SearchSettingsViewModel(ToolsConfigManager& tools, SearchManager& search, QObject* parent)
    : QObject(parent), toolsManager(tools), searchManager(search) {
    loadSettings();
}

QString SearchSettingsViewModel::apiKey(SearchProvider provider) const {
    switch (provider) {
    case SearchProvider::tavily:
        return m_tavilyAPIKey;
    case SearchProvider::brave:
        return m_braveAPIKey;
    case SearchProvider::google:
        return m_googleAPIKey;
    case SearchProvider::fallback:
        break;
    }
    return {};
}

void SearchSettingsViewModel::setKey(SearchProvider provider, const QString& key) {
    QString* field = nullptr;
    switch (provider) {
    case SearchProvider::tavily:
        field = &m_tavilyAPIKey;
        break;
    case SearchProvider::brave:
        field = &m_braveAPIKey;
        break;
    case SearchProvider::google:
        field = &m_googleAPIKey;
        break;
    case SearchProvider::fallback:
        return;
    }
    *field = key;
    Q_EMIT changed();
}

void SearchSettingsViewModel::setSelectedProvider(SearchProvider provider) {
    m_selectedProvider = provider;
    Q_EMIT changed();
}

void SearchSettingsViewModel::setCanEnableSearch(bool value) {
    m_canEnableSearch = value;
    Q_EMIT changed();
}

bool SearchSettingsViewModel::anyKeyStored() {
    for (SearchProvider p : keyedProviders) {
        if (toolsManager.apiKey(p))
            return true;
    }
    return false;
}

void SearchSettingsViewModel::loadSettings() {
    for (SearchProvider p : keyedProviders)
        setKey(p, toolsManager.apiKey(p).value_or(QString()));
    setSelectedProvider(searchManager.currentSearchProvider());
    setCanEnableSearch(searchManager.hasConfiguredProvider());
    autoEnableSearch();
}

// Follows key availability, not every run: the first key stored switches web search on, the last
// one removed switches it off, and in between the flag is left as the pane or the user set it.
void SearchSettingsViewModel::autoEnableSearch() {
    const bool available = anyKeyStored();
    const std::optional<bool> previous = m_keysAvailable;
    m_keysAvailable = available;
    if (!previous || *previous == available)
        return;
    searchManager.updateSearchEnabled(available);
    Console::line(QStringLiteral("SearchSettingsViewModel: Auto-") +
                  (available ? QStringLiteral("enabled") : QStringLiteral("disabled")) +
                  QStringLiteral(" search based on API key availability"));
}

void SearchSettingsViewModel::updateAPIKey(const QString& key, SearchProvider provider) {
    const QString trimmed = key.trimmed();
    toolsManager.setAPIKey(trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed), provider);
    setKey(provider, trimmed);
    refreshCanEnableSearch();
    if (trimmed.isEmpty() && provider == m_selectedProvider) {
        if (const std::optional<SearchProvider> preferred = toolsManager.preferredSearchProvider()) {
            setSelectedProvider(*preferred);
            searchManager.setSearchProvider(*preferred);
        }
    }
    autoEnableSearch();
}

void SearchSettingsViewModel::refreshCanEnableSearch() {
    setCanEnableSearch(anyKeyStored());
}

void SearchSettingsViewModel::selectProvider(SearchProvider provider) {
    if (!SearchProvider::withStoredKeys(SearchProvider::allCases(), toolsManager).contains(provider)) {
        Console::line(QStringLiteral("Cannot select provider ") + provider.caseName() +
                      QStringLiteral(" - no API key configured"));
        return;
    }
    setSelectedProvider(provider);
    searchManager.setSearchProvider(provider);
}

bool SearchSettingsViewModel::isWellFormedKey(const QString& key, SearchProvider provider) {
    const QString trimmed = key.trimmed();
    if (trimmed.isEmpty())
        return false;
    const qsizetype length = focustext::graphemeCount(trimmed);
    switch (provider) {
    case SearchProvider::tavily:
        return trimmed.startsWith(tavilyKeyPrefix) && length >= tavilyMinimumLength;
    case SearchProvider::brave:
        return length >= braveMinimumLength;
    case SearchProvider::google:
        return trimmed.startsWith(googleKeyPrefix) && length >= googleMinimumLength;
    case SearchProvider::fallback:
        break;
    }
    return true;
}

QString SearchSettingsViewModel::status(SearchProvider provider) {
    const std::optional<QString> stored = toolsManager.apiKey(provider);
    if (!stored)
        return QStringLiteral("Not configured");
    return isWellFormedKey(*stored, provider) ? QStringLiteral("Configured") : QStringLiteral("Invalid key format");
}

QList<QPair<SearchProvider, QString>> SearchSettingsViewModel::providerStatuses() {
    QList<QPair<SearchProvider, QString>> statuses;
    for (SearchProvider p : keyedProviders)
        statuses.append({p, status(p)});
    return statuses;
}

QStringList SearchSettingsViewModel::helpTexts() {
    QStringList texts;
    if (!m_canEnableSearch)
        texts << QStringLiteral("Configure at least one search provider to enable web search");
    if (!toolsManager.apiKey(SearchProvider::tavily))
        texts << QStringLiteral("Tavily is recommended for AI applications - most accurate results");
    if (!toolsManager.apiKey(SearchProvider::brave))
        texts << QStringLiteral("Brave Search offers privacy-focused search with good coverage");
    return texts;
}

void SearchSettingsViewModel::saveAllKeys() {
    // Copies: each update changes the published fields.
    const QString tavily = m_tavilyAPIKey, brave = m_braveAPIKey, google = m_googleAPIKey;
    updateAPIKey(tavily, SearchProvider::tavily);
    updateAPIKey(brave, SearchProvider::brave);
    updateAPIKey(google, SearchProvider::google);
}

void SearchSettingsViewModel::clearAllKeys() {
    for (SearchProvider p : keyedProviders)
        updateAPIKey(QString(), p);
}
