#pragma once

#include "providers/SearchProvider.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

class SearchManager;
class ToolsConfigManager;

// The Search Provider pane's model: a copy of the three search keys, the pane's provider choice
// kept in step with the search manager, the key-format check and the status texts. Keys are read
// and written only through the tool configuration's key store, which also moves a key an older
// version left in the user defaults into the keyring the first time it is read. Reads run on the
// keyring's reader thread and writes are queued there in call order; every question below answers
// from the copy held here, so the pane never waits on the Secret Service. A key typed before a
// read answers is kept over that answer.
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

    // Takes the manager's provider at once and reads the keys in the background; loaded() follows.
    void loadSettings();
    void autoEnableSearch();
    void updateAPIKey(const QString& key, SearchProvider provider);
    void refreshCanEnableSearch();
    void selectProvider(SearchProvider provider);
    static bool isWellFormedKey(const QString& key, SearchProvider provider);
    QString status(SearchProvider provider);
    QList<QPair<SearchProvider, QString>> providerStatuses();
    QStringList helpTexts();
    // Stores the held keys again, except those a read could not get (the keyring did not answer).
    void saveAllKeys();
    void clearAllKeys();

    // Whether a key is held for any service, and the services that have one (in picker order).
    bool anyKeyStored() const;
    QList<SearchProvider> providersWithKeys() const;
    // Every key has been read once.
    bool isLoaded() const { return m_loaded; }
    // A load has not answered for every key yet.
    bool isReading() const { return m_pendingReads > 0; }
    // Writes sent and not yet answered.
    bool isWriting() const { return m_writes > 0; }

    // The published key prefixes of the services that have one.
    static inline const QString tavilyKeyPrefix = QStringLiteral("tvly-");
    static inline const QString googleKeyPrefix = QStringLiteral("AIza");
    static constexpr int tavilyMinimumLength = 11;
    static constexpr int braveMinimumLength = 20;
    static constexpr int googleMinimumLength = 35;

Q_SIGNALS:
    void changed();
    // After each loadSettings() has answered for every key.
    void loaded();
    // A write has been answered; `status` is SecretStore's.
    void written(SearchProvider provider, int status);

private:
    QCoro::Task<void> read(SearchProvider provider, int loadNumber);
    QCoro::Task<void> write(SearchProvider provider, QString key);
    void finishLoad();
    void setKey(SearchProvider provider, const QString& key);
    void setCanEnableSearch(bool value);

    QString m_tavilyAPIKey;
    QString m_braveAPIKey;
    QString m_googleAPIKey;
    QString m_googleCXKey;
    SearchProvider m_selectedProvider = SearchProvider::tavily;
    bool m_canEnableSearch = false;
    // Whether a key was stored at the previous autoEnableSearch(); none before the first load answers.
    std::optional<bool> m_keysAvailable;
    QHash<SearchProvider, int> m_edits; // per service, raised by every updateAPIKey
    QSet<SearchProvider> m_known;       // held keys that a read answered for or that were typed
    bool m_storedAtLoad = false;        // the current load found a stored key
    int m_loads = 0;
    int m_pendingReads = 0;
    int m_writes = 0;
    bool m_loaded = false;
};
