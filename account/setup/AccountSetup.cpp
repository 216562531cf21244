#include "AccountSetup.h"

#include "HttpClientSession.h"

#include "platform/Defaults.h"
#include "platform/HttpClient.h"
#include "platform/SecretStore.h"

namespace {
class PlatformTokenBackend final : public Corvale::TokenBackend {
public:
    Lookup loadSecret(const QString& service, const QString& account) override {
        const SecretStore::Lookup lookup = SecretStore::shared().load(service, account);
        return Lookup{lookup.status, lookup.data};
    }
    int storeSecret(const QString& service, const QString& account, const QByteArray& data) override {
        return SecretStore::shared().store(service, account, data);
    }
    int removeSecret(const QString& service, const QString& account) override {
        return SecretStore::shared().remove(service, account);
    }
    std::optional<QString> setting(const QString& key) override {
        Defaults& defaults = Defaults::standard();
        if (!defaults.contains(key))
            return std::nullopt;
        return defaults.string(key);
    }
    void removeSetting(const QString& key) override {
        Defaults& defaults = Defaults::standard();
        if (defaults.contains(key))
            defaults.remove(key);
    }
};
} // namespace

void setUpAccountClient(HttpClient& client, std::optional<Corrial::Environment> environment,
                        std::chrono::milliseconds timeout) {
    Corvale::RequestConfiguration configuration;
    configuration.session = std::make_shared<Corrial::HttpClientSession>(client);
    configuration.tokens = std::make_shared<PlatformTokenBackend>();
    configuration.environment = std::move(environment);
    configuration.timeout = timeout;
    Corvale::Request::configure(std::move(configuration));
}
