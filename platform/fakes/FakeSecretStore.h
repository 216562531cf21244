#pragma once

#include "platform/SecretStore.h"

#include <QMap>
#include <QPair>

#include <mutex>

// An in-memory keychain. `failNextStores` makes the next writes fail without touching stored items.
class FakeSecretStore final : public SecretStore {
public:
    // Calls still queued on the keyring's thread would reach a store that is gone.
    ~FakeSecretStore() override { waitForBackgroundCalls(); }
    int store(const QString& service, const QString& account, const QByteArray& data) override;
    Lookup load(const QString& service, const QString& account) override;
    int remove(const QString& service, const QString& account) override;
    bool isAvailable() override { return available; }

    int itemCount() const;

    bool available = true;
    bool locked = false; // the keyring locked after start-up: reads answer interactionNotAllowed
    int failNextStores = 0;
    int storeFailureStatus = ioFailure;
    int loads = 0;

private:
    mutable std::mutex m_mutex;
    QMap<QPair<QString, QString>, QByteArray> m_items;
};
