/*
 * Runs the account operations as coroutines over a shared service and token backend, with callback
 * versions layered on top. Each operation takes a snapshot of both, reads the token from the
 * keyring, and sends its route with it. Only the profile read reacts to a 401, by running the same
 * refresh that callers can start themselves. configure() must come before any operation, since
 * without a backend they fail with notSetUp; signOut() then does nothing.
 */
#include "Corvale/Request.h"

#include "Corvale/Error.h"
#include "TokenStore.h"

#include <mutex>

namespace Corvale {

namespace {
struct Parts {
    std::shared_ptr<Request::Service> apiClient;
    std::shared_ptr<TokenBackend> tokens;
};

// The returned store refers to the backend without owning it, so the caller's Parts must outlive
// it.
TokenStore tokenStore(const Parts& parts) {
    if (!parts.tokens)
        throw Error::notSetUp();
    return TokenStore(*parts.tokens);
}

bool isUnauthorized(const Request::ServiceError& error) {
    return error.kind() == Corrial::APIServiceError::Kind::response && error.statusCode() == 401;
}

// A token goes into a header as it is: one with a control character would break the request.
bool fitsInHeader(const QString& token) {
    // Tab (0x09), line feed (0x0A) and DEL (0x7F) are refused, while a space (0x20) and characters
    // above 0x7F pass.
    for (const QChar c : token) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

// Takes Parts by value so that the coroutine frame owns the service and the backend for as long as
// the request is suspended.
QCoro::Task<UserResponse> refresh(Parts parts) {
    TokenStore tokens = tokenStore(parts);
    const std::optional<QString> token = tokens.read();
    if (!token)
        throw Request::ServiceError::response(401);
    UserResponse response = co_await parts.apiClient->request<UserResponse>(UserAPI::refreshToken(*token));
    if (!fitsInHeader(response.accessToken()))
        throw Error::unusableToken();
    // Stored before the response is handed back, so currentUserAsync() can pick up the new token
    // by reading the keyring again. If storing throws, the caller gets no response.
    tokens.store(response.accessToken());
    co_return response;
}
} // namespace

struct Request::State {
    std::mutex mutex;
    Parts parts;

    // Copying the shared pointers under the lock lets a running operation finish with its own
    // service and backend even if configure() replaces them meanwhile.
    Parts snapshot() {
        std::lock_guard lock(mutex);
        return parts;
    }
};

Request::Request() : m_state(std::make_unique<State>()) {}
Request::~Request() = default;

Request& Request::shared() {
    // Never torn down: callbacks may still arrive while the process exits.
    static Request* const instance = new Request();
    return *instance;
}

void Request::configure(RequestConfiguration configuration) {
    // Built before the lock is taken, so the mutex covers only the swap of the two pointers.
    auto apiClient = std::make_shared<Service>(std::move(configuration.session),
                                               configuration.environment.value_or(Corrial::Default::environment()),
                                               configuration.timeout);
    State& state = *shared().m_state;
    std::lock_guard lock(state.mutex);
    state.parts = Parts{std::move(apiClient), std::move(configuration.tokens)};
}

QCoro::Task<User> Request::currentUserAsync() {
    const Parts parts = m_state->snapshot();
    TokenStore tokens = tokenStore(parts);
    std::optional<QString> token = tokens.read();
    if (!token)
        throw Error::notSignedIn();
    try {
        co_return co_await parts.apiClient->request<User>(UserAPI::getUser(*token));
    } catch (const ServiceError& error) {
        // Only a 401 falls through to the refresh below, which sits outside the handler because
        // co_await is not allowed inside a catch block. A 500, for example, goes straight to the
        // caller.
        if (!isUnauthorized(error))
            throw;
    }
    // Rejected: one refresh, then one more try whose outcome is final.
    co_await refresh(parts);
    // refresh() has replaced the stored token, so the old local copy is read anew; if the token is
    // gone by now, the user counts as signed out.
    token = tokens.read();
    if (!token)
        throw Error::notSignedIn();
    co_return co_await parts.apiClient->request<User>(UserAPI::getUser(*token));
}

QCoro::Task<UserResponse> Request::refreshTokenAsync() {
    return refresh(m_state->snapshot());
}

QCoro::Task<User> Request::updateUserAsync(std::optional<QString> name, std::optional<QString> persona,
                                           std::optional<QString> info, std::optional<QString> location) {
    const Parts parts = m_state->snapshot();
    const std::optional<QString> token = tokenStore(parts).read();
    if (!token)
        throw ServiceError::response(401);
    co_return co_await parts.apiClient->request<User>(
        UserAPI::updateUser(*token, std::move(name), std::move(persona), std::move(info), std::move(location)));
}

void Request::currentUser(std::function<void(Corrial::Result<User>)> completion) {
    Corrial::deliver<User>(currentUserAsync(), std::move(completion));
}

void Request::refreshToken(std::function<void(Corrial::Result<QString>)> completion) {
    // Callers of the callback version receive only the new access token, not the whole response.
    Corrial::deliver<UserResponse, QString>(refreshTokenAsync(), std::move(completion),
                                            [](const UserResponse& response) { return response.accessToken(); });
}

void Request::updateUser(std::optional<QString> name, std::optional<QString> persona, std::optional<QString> info,
                         std::optional<QString> location, std::function<void(Corrial::Result<User>)> completion) {
    Corrial::deliver<User>(updateUserAsync(std::move(name), std::move(persona), std::move(info), std::move(location)),
                           std::move(completion));
}

bool Request::isLogin() {
    try {
        return tokenStore(m_state->snapshot()).read().has_value();
    } catch (const Error&) {
        // A keyring that can't be read, or a client not set up, counts as not logged in here,
        // whereas the profile read reports it as an error.
        return false;
    }
}

void Request::signOut() {
    const Parts parts = m_state->snapshot();
    if (parts.tokens)
        TokenStore(*parts.tokens).remove();
}

} // namespace Corvale
