#pragma once

#include "providers/SearchProvider.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

class SearchManager;
class ToolsConfigManager;

// The Search Provider pane's model: a copy of the three search keys, the pane's provider choice
// kept in step with the search manager, the key-format check and the status texts. Keys are read
// and written only through the tool configuration's key store, which also moves a key an older
// version left in the user defaults into the keyring the first time it is read.
class SearchSettingsViewModel : public QObject {
    Q_OBJECT
public:
    // On the process's shared key store and search manager.
    SearchSettingsViewModel();
    SearchSettingsViewModel(ToolsConfigManager& toolsManager, SearchManager& searchManager, QObject* parent = nullptr);

    // Published fields; every change emits changed().
    QString tavilyAPIKey() const { return m_tavilyAPIKey; }
    QString braveAPIKey() const { return m_braveAPIKey; }
    QString googleAPIKey() const { return m_googleAPIKey; }
    QString googleCXKey() const { return m_googleCXKey; }
    SearchProvider selectedProvider() const { return m_selectedProvider; }
    void setSelectedProvider(SearchProvider provider); // the pane's picker writes it directly
    bool canEnableSearch() const { return m_canEnableSearch; }
    // The shown key of a provider; "" for fallback.
    QString apiKey(SearchProvider provider) const;

    ToolsConfigManager& toolsManager;
    SearchManager& searchManager;

    void loadSettings();
    void autoEnableSearch();
    void updateAPIKey(const QString& key, SearchProvider provider);
    void refreshCanEnableSearch();
    void selectProvider(SearchProvider provider);
    static bool isWellFormedKey(const QString& key, SearchProvider provider);
    QString status(SearchProvider provider);
    QList<QPair<SearchProvider, QString>> providerStatuses();
    QStringList helpTexts();
    void saveAllKeys();
    void clearAllKeys();

    // The published key prefixes of the services that have one.
    static inline const QString tavilyKeyPrefix = QStringLiteral("tvly-");
    static inline const QString googleKeyPrefix = QStringLiteral("AIza");
    static constexpr int tavilyMinimumLength = 11;
    static constexpr int braveMinimumLength = 20;
    static constexpr int googleMinimumLength = 35;

Q_SIGNALS:
    void changed();

private:
    bool anyKeyStored();
    void setKey(SearchProvider provider, const QString& key);
    void setCanEnableSearch(bool value);

    QString m_tavilyAPIKey;
    QString m_braveAPIKey;
    QString m_googleAPIKey;
    QString m_googleCXKey;
    SearchProvider m_selectedProvider = SearchProvider::tavily;
    bool m_canEnableSearch = false;
    // Whether a key was stored at the previous autoEnableSearch(); none before its first run.
    std::optional<bool> m_keysAvailable;
};
