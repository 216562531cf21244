/*
 * Holds the keys of three search services in memory, answers the pane's questions from that copy,
 * and passes edits to the key store and provider choices to the search manager. Construction
 * starts a load with one background read per service, and the last answer to arrive settles
 * whether search can be used. An edit queues its write first, then updates the copy, the selection
 * and the search switch. Load numbers and edit counts, compared when a read resumes, keep late
 * answers from overwriting newer state.
 */
#include "settings/SearchSettingsViewModel.h"

#include "common/TextHelpers.h"
#include "platform/Console.h"
#include "providers/SearchManager.h"
#include "providers/ToolsConfigManager.h"

#include <QPointer>

#include <utility>

namespace {

// The order matters: providersWithKeys() keeps it, and updateAPIKey() moves to the first keyed
// service when the selected one loses its key.
const QList<SearchProvider> searchServices{SearchProvider::tavily, SearchProvider::brave, SearchProvider::google};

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

// Changes only the held copy; storing is left to updateAPIKey(), so a read's answer can come
// through here without being written back.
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

bool SearchSettingsViewModel::anyKeyStored() const {
    return !providersWithKeys().isEmpty();
}

QList<SearchProvider> SearchSettingsViewModel::providersWithKeys() const {
    QList<SearchProvider> keyed;
    for (SearchProvider p : searchServices) {
        if (!apiKey(p).isEmpty())
            keyed.append(p);
    }
    return keyed;
}

// The load number retires reads of an earlier load. If load 1 still waits for one key when load 2
// starts, the count goes back to 3, and the late answer sees 1 against 2 and returns without
// lowering it.
void SearchSettingsViewModel::loadSettings() {
    setSelectedProvider(searchManager.currentSearchProvider());
    const int loadNumber = ++m_loads;
    m_pendingReads = static_cast<int>(searchServices.size());
    m_storedAtLoad = false;
    for (SearchProvider p : searchServices) {
        // The coroutine starts at the call and goes on after its task handle is dropped, so the
        // handle need not be kept.
        auto reading = read(p, loadNumber);
        Q_UNUSED(reading);
    }
}

QCoro::Task<void> SearchSettingsViewModel::read(SearchProvider provider, int loadNumber) {
    QPointer<SearchSettingsViewModel> self(this);
    const int editsBefore = m_edits.value(provider);
    bool answered = true;
    const auto reading = toolsManager.apiKeyInBackground(provider, &answered);
    const std::optional<QString> stored = co_await reading;
    // The model may be destroyed during the wait, so the pointer is tested before any member is
    // touched.
    if (!self || loadNumber != m_loads)
        co_return; // gone, or a newer load will answer
    // Records what the store held even when a typed key wins, because finishLoad() needs the state
    // from before the edit.
    m_storedAtLoad = m_storedAtLoad || stored.has_value();
    // A key typed since the read was asked for wins; a keyring that did not answer changes nothing.
    if (answered && m_edits.value(provider) == editsBefore) {
        m_known.insert(provider);
        setKey(provider, stored.value_or(QString()));
    }
    if (--m_pendingReads == 0)
        finishLoad();
}

// With nothing stored and a key typed during the first load, availability starts as false,
// autoEnableSearch() then finds true and switches search on. With a stored key and no edits it is
// true both times, and the flag stays as it was.
void SearchSettingsViewModel::finishLoad() {
    m_loaded = true;
    // The first load sets what availability was before any edit made while it read.
    if (!m_keysAvailable)
        m_keysAvailable = m_storedAtLoad;
    setCanEnableSearch(anyKeyStored());
    autoEnableSearch();
    Q_EMIT loaded();
}

// Follows key availability, not every run: the first key stored switches web search on, the last
// one removed switches it off, and in between the flag is left as the pane or the user set it.
void SearchSettingsViewModel::autoEnableSearch() {
    if (!m_keysAvailable && isReading())
        return; // what was stored is not known yet: the load's answer decides
    const bool available = anyKeyStored();
    const std::optional<bool> previous = m_keysAvailable;
    m_keysAvailable = available;
    if (!previous || *previous == available)
        return;
    searchManager.updateSearchEnabled(available, available);
    Console::line(QStringLiteral("SearchSettingsViewModel: Auto-") +
                  (available ? QStringLiteral("enabled") : QStringLiteral("disabled")) +
                  QStringLiteral(" search based on API key availability"));
}

// The edit count goes up first so that a pending read discards its answer. The copy must change
// before the steps after it, which work out availability from the copy.
void SearchSettingsViewModel::updateAPIKey(const QString& key, SearchProvider provider) {
    const QString trimmed = key.trimmed();
    if (provider != SearchProvider::fallback) {
        m_edits[provider] += 1;
        m_known.insert(provider);
        auto writing = write(provider, trimmed);
        Q_UNUSED(writing);
    }
    setKey(provider, trimmed);
    refreshCanEnableSearch();
    // If Tavily is selected and cleared while Brave and Google have keys, Brave takes over. With
    // no key left, the selection stays.
    if (trimmed.isEmpty() && provider == m_selectedProvider) {
        const QList<SearchProvider> keyed = providersWithKeys();
        if (!keyed.isEmpty()) {
            setSelectedProvider(keyed.first());
            searchManager.setSearchProvider(keyed.first(), keyed);
        }
    }
    autoEnableSearch();
}

// The key is taken by value because the coroutine can outlive the caller's string. The answer does
// not alter the held copy; its status only goes out through written().
QCoro::Task<void> SearchSettingsViewModel::write(SearchProvider provider, QString key) {
    QPointer<SearchSettingsViewModel> self(this);
    ++m_writes;
    // Not bound to the pane: a key typed just before the window closed is still stored.
    const auto writing =
        toolsManager.setAPIKeyInBackground(key.isEmpty() ? std::nullopt : std::optional<QString>(key), provider);
    const int status = co_await writing;
    if (!self)
        co_return;
    --m_writes;
    Q_EMIT written(provider, status);
}

void SearchSettingsViewModel::refreshCanEnableSearch() {
    setCanEnableSearch(anyKeyStored());
}

// Refuses a service without a key, fallback included, and leaves the selection alone. Unlike
// setSelectedProvider(), it also tells the manager.
void SearchSettingsViewModel::selectProvider(SearchProvider provider) {
    const QList<SearchProvider> keyed = providersWithKeys();
    if (!keyed.contains(provider)) {
        Console::line(QStringLiteral("Cannot select provider ") + provider.caseName() +
                      QStringLiteral(" - no API key configured"));
        return;
    }
    setSelectedProvider(provider);
    searchManager.setSearchProvider(provider, keyed);
}

// Checks shape only, after trimming: "tvly-abcde" has 10 characters and fails, "tvly-abcdef" has
// 11 and passes. Prefixes are case-sensitive, and for fallback any non-blank key passes.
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
    const QString stored = apiKey(provider);
    if (stored.isEmpty())
        return QStringLiteral("Not configured");
    return isWellFormedKey(stored, provider) ? QStringLiteral("Configured") : QStringLiteral("Invalid key format");
}

QList<QPair<SearchProvider, QString>> SearchSettingsViewModel::providerStatuses() {
    QList<QPair<SearchProvider, QString>> statuses;
    for (SearchProvider p : searchServices)
        statuses.append({p, status(p)});
    return statuses;
}

QStringList SearchSettingsViewModel::helpTexts() {
    QStringList texts;
    if (!m_canEnableSearch)
        texts << QStringLiteral("Configure at least one search provider to enable web search");
    if (m_tavilyAPIKey.isEmpty())
        texts << QStringLiteral("Tavily is recommended for AI applications - most accurate results");
    if (m_braveAPIKey.isEmpty())
        texts << QStringLiteral("Brave Search offers privacy-focused search with good coverage");
    return texts;
}

// Goes through updateAPIKey() with its side effects: if the selected service's known key is empty
// and another service has one, the selection moves there.
void SearchSettingsViewModel::saveAllKeys() {
    // Copies: each update changes the published fields. A key the keyring never answered for is
    // not known to be empty, so it is not written as empty.
    const QString tavily = m_tavilyAPIKey, brave = m_braveAPIKey, google = m_googleAPIKey;
    const QList<std::pair<SearchProvider, QString>> held{
        {SearchProvider::tavily, tavily}, {SearchProvider::brave, brave}, {SearchProvider::google, google}};
    for (const auto& [provider, key] : held) {
        if (m_known.contains(provider))
            updateAPIKey(key, provider);
    }
}

// After the first load, with all three stored and Tavily selected, the selection moves to Brave,
// then to Google, and stays there; search is switched off at the last step, when no key is left.
void SearchSettingsViewModel::clearAllKeys() {
    for (SearchProvider p : searchServices)
        updateAPIKey(QString(), p);
}
