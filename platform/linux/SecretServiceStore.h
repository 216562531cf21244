#pragma once

#include "platform/SecretStore.h"

// The Secret Service over libsecret's synchronous calls. Never falls back to a plain file.
class SecretServiceStore final : public SecretStore {
public:
    int store(const QString& service, const QString& account, const QByteArray& data) override;
    Lookup load(const QString& service, const QString& account) override;
    int remove(const QString& service, const QString& account) override;
    bool isAvailable() override;

private:
    void reportLocked(); // once, until a read succeeds again

    std::optional<bool> m_available;
    bool m_lockReported = false;
};
