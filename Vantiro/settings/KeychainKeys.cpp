/*
 * Keeps a local copy of keychain entries up to date through coroutines that are started and not
 * awaited. reload() starts one read per account under a shared reload number, and setValue()
 * changes the copy before its write starts. Per-account edit counts decide whether a read's answer
 * may replace the held key.
 */
#include "settings/KeychainKeys.h"

#include "common/UserSettings.h"

#include <QPointer>

KeychainKeys::KeychainKeys(UserSettings& settings, QStringList accounts, QObject* parent)
    : QObject(parent), m_settings(settings), m_accounts(std::move(accounts)) {}

void KeychainKeys::reload() {
    const int reloadNumber = ++m_reloads;
    m_pendingReads = static_cast<int>(m_accounts.size());
    for (const QString& account : m_accounts) {
        auto reading = read(account, reloadNumber);
        Q_UNUSED(reading);
    }
}

QCoro::Task<void> KeychainKeys::read(QString account, int reloadNumber) {
    // This object may be destroyed during the wait, so the guarded pointer is tested before
    // members are used again.
    QPointer<KeychainKeys> self(this);
    const int editsBefore = m_edits.value(account);
    const auto reading = m_settings.readFromKeychain(account);
    const UserSettings::KeychainRead answer = co_await reading;
    if (!self || reloadNumber != m_reloads)
        co_return; // gone, or a newer reload will answer
    // A count of 2 at the start and 3 now means a newer key was set, and it stays.
    if (m_edits.value(account) == editsBefore)
        m_values.insert(account, answer.text);
    if (--m_pendingReads == 0) {
        m_loaded = true;
        Q_EMIT loaded();
    }
}

void KeychainKeys::setValue(const QString& account, const QString& key) {
    m_edits[account] += 1;
    m_values.insert(account, key);
    auto writing = write(account, key);
    Q_UNUSED(writing);
}

QCoro::Task<void> KeychainKeys::write(QString account, QString key) {
    QPointer<KeychainKeys> self(this);
    ++m_writes;
    // Not bound to the pane: a key typed just before the window closed is still stored.
    const auto writing = m_settings.writeToKeychain(key, account);
    const int status = co_await writing;
    if (!self)
        co_return;
    --m_writes;
    Q_EMIT written(account, status);
}
