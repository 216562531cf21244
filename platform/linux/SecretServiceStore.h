#pragma once
#include <atomic>
#include <optional>

#include "platform/SecretStore.h"

// The Secret Service over libsecret's synchronous calls, safe from any thread. Never falls back
// to a plain file. Whether a keyring is locked is asked of it at every call, never taken from
// what libsecret saw before.
class SecretServiceStore final : public SecretStore {
public:
    int store(const QString& service, const QString& account, const QByteArray& data) override;
    Lookup load(const QString& service, const QString& account) override;
    int remove(const QString& service, const QString& account) override;
    bool isAvailable() override;

private:
    void reportLocked(); // once, until a read succeeds again

    std::optional<bool> m_available;
    std::atomic<bool> m_lockReported{false};
};
