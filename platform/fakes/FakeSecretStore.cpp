/*
 * Keeps secrets in a map keyed by service and account, with a mutex around each call. Availability
 * is tested before the other conditions, so an unavailable store gives that status even when it is
 * also locked.
 */
#include "FakeSecretStore.h"

int FakeSecretStore::store(const QString& service, const QString& account, const QByteArray& data) {
    std::lock_guard lock(m_mutex);
    if (!available)
        return notAvailable;
    // Set to 2, this refuses two writes and lets the third through. Writes to an unavailable store
    // don't use up the count.
    if (failNextStores > 0) {
        --failNextStores;
        return storeFailureStatus;
    }
    m_items[{service, account}] = data;
    return success;
}

SecretStore::Lookup FakeSecretStore::load(const QString& service, const QString& account) {
    std::lock_guard lock(m_mutex);
    // Counted before the checks, so failed loads are included.
    ++loads;
    if (!available)
        return {notAvailable, std::nullopt};
    // Only reading looks at this flag; storing and removing go on working.
    if (locked)
        return {interactionNotAllowed, std::nullopt};
    auto it = m_items.constFind({service, account});
    if (it == m_items.constEnd())
        return {itemNotFound, std::nullopt};
    return {success, *it};
}

int FakeSecretStore::remove(const QString& service, const QString& account) {
    std::lock_guard lock(m_mutex);
    if (!available)
        return notAvailable;
    return m_items.remove({service, account}) > 0 ? success : itemNotFound;
}

int FakeSecretStore::itemCount() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_items.size());
}
