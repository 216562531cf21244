#pragma once

#include "providers/SearchProvider.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

class Defaults;
class ToolsConfigManager;
namespace testsupport {
struct WaitingKeyring;
}

struct SearchStats {
    qint64 totalSearches = 0;
    QStringList recentSearches;
    SearchProvider currentProvider = SearchProvider::tavily;
    bool isEnabled = false;

    QString summary() const;
};

// Keeps the web-search settings the search settings edit: the selected service, the enable flag
// and a short query history. It runs no search; a turn picks its service by the stored keys.
class SearchManager : public QObject {
    Q_OBJECT
public:
    static inline const QString providerKey = QStringLiteral("Vantiro.SearchProvider");
    static inline const QString enableSearchKey = QStringLiteral("Vantiro.EnableSearch");
    static inline const QString searchHistoryKey = QStringLiteral("Vantiro.SearchHistory");
    static constexpr int maximumHistory = 10;
    static constexpr int recentCount = 5;

    static SearchManager& shared();

    // Follows `keys`' change notification for as long as both live.
    SearchManager(Defaults& defaults, ToolsConfigManager& keys);

    SearchProvider currentSearchProvider() const { return m_currentSearchProvider; }
    // For a caller that already holds the stored keys (the settings pane): `keyed` are the
    // providers with a stored key, `keyStored` whether there is any. These read no keyring.
    void setSearchProvider(SearchProvider provider, const QList<SearchProvider>& keyed);
    void updateSearchEnabled(bool enabled, bool keyStored);
    QList<SearchProvider> allProviders() const { return SearchProvider::allCases(); }

    QStringList searchHistory() const;
    void setSearchHistory(const QStringList& history);
    void clearSearchHistory();

    // `userInfo` is the notification's dictionary (invalid when it carries none).
    void toolsConfigurationDidChange(const QVariant& userInfo);

    Defaults& userDefaults;

private:
    // The same reading the keys on the spot, which waits on the keyring and would hold the main
    // thread: only the tests reach these (testsupport::WaitingKeyring).
    friend struct testsupport::WaitingKeyring;
    void setSearchProvider(SearchProvider provider);
    bool hasConfiguredProvider();
    void updateSearchEnabled(bool enabled);
    QList<SearchProvider> availableProviders();
    void resetToDefaults();
    SearchStats searchStats();

    ToolsConfigManager& m_keys;
    SearchProvider m_currentSearchProvider = SearchProvider::tavily;
};
