#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

class UserSettings;

// The keys a pane shows, read from the keychain on its reader thread and written back there in
// the order they were typed. The pane reads the copy held here, so no window waits on a slow
// Secret Service; a key typed before the first read answers is kept over that answer.
class KeychainKeys : public QObject {
    Q_OBJECT
public:
    // Nothing is read until reload().
    KeychainKeys(UserSettings& settings, QStringList accounts, QObject* parent = nullptr);

    // Every account has been read once (or the read gave up).
    bool isLoaded() const { return m_loaded; }
    // A reload has not answered for every account yet.
    bool isReading() const { return m_pendingReads > 0; }
    // Writes sent and not yet answered.
    bool isWriting() const { return m_writes > 0; }
    // The held key; empty before the first read answers and when none is stored.
    QString value(const QString& account) const { return m_values.value(account); }
    // Held at once, then stored (the empty text removes the item).
    void setValue(const QString& account, const QString& key);
    // Reads every account (again): a key changed elsewhere replaces the held one, unless the pane
    // changed it since the read was asked for.
    void reload();

Q_SIGNALS:
    // After each reload has answered for every account.
    void loaded();
    // A write has been answered; `status` is SecretStore's.
    void written(const QString& account, int status);

private:
    QCoro::Task<void> read(QString account, int reloadNumber);
    QCoro::Task<void> write(QString account, QString key);

    UserSettings& m_settings;
    const QStringList m_accounts;
    QHash<QString, QString> m_values;
    QHash<QString, int> m_edits; // per account, raised by every setValue
    int m_reloads = 0;
    int m_pendingReads = 0;
    int m_writes = 0;
    bool m_loaded = false;
};
