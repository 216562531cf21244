#include "AccountSetup.h"

#include "platform/Defaults.h"
#include "platform/HttpClient.h"
#include "platform/SecretStore.h"

namespace {
// The account service answers with records of a few kilobytes. A reply past this size is refused
// with the transfer stopped there, as the providers' are, so no reply can exhaust memory.
constexpr qint64 maximumReplySize = 32 * 1024 * 1024;

// The session of the account routes: the application's HttpClient, its HttpError passed on as it
// is, and the size cap above.
class AccountSession final : public Corrial::Session {
public:
    explicit AccountSession(HttpClient& client) : m_client(client) {}

    QCoro::Task<Corrial::SessionResponse> send(Corrial::SessionRequest request) override {
        HttpRequest http;
        http.method = request.method;
        http.url = request.url;
        http.headers = request.headers;
        http.body = request.body;
        http.timeout = request.timeout;
        http.maximumBodySize = maximumReplySize;
        auto sending = m_client.send(std::move(http));
        const HttpResponse response = co_await sending;
        // Only a successful reply's body is read; a rejection (a 401 that starts a refresh) keeps
        // its meaning whatever its size.
        const bool success = response.status >= 200 && response.status <= 299;
        if (success && (response.bodyTruncated || response.body.size() > maximumReplySize))
            throw HttpError(HttpError::Kind::other,
                            QStringLiteral("The account service's reply is larger than %1 MB; it was not read.")
                                .arg(maximumReplySize / (1024 * 1024)));
        co_return Corrial::SessionResponse{response.status, response.body};
    }

private:
    HttpClient& m_client;
};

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
    configuration.session = std::make_shared<AccountSession>(client);
    configuration.tokens = std::make_shared<PlatformTokenBackend>();
    configuration.environment = std::move(environment);
    configuration.timeout = timeout;
    Corvale::Request::configure(std::move(configuration));
}
