#pragma once

#include "Corvale/CorvaleExport.h"
#include "Corvale/TokenBackend.h"
#include "Corvale/User.h"
#include "Corvale/UserAPI.h"
#include "Corvale/UserResponse.h"

#include "Corrial/APIService.h"
#include "Corrial/Result.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace Corvale {

// What the application hands the account client before Request::shared() is first used.
struct RequestConfiguration {
    std::shared_ptr<Corrial::Session> session;
    std::shared_ptr<TokenBackend> tokens;
    // The account service; Corrial's default environment when none is given.
    std::optional<Corrial::Environment> environment;
    std::chrono::milliseconds timeout = Corrial::APIService<UserAPI>::defaultTimeout;
};

// The account client: reads and updates the signed-in user's profile and refreshes the bearer token
// when the service rejects it. The token is read from the keyring at every operation, never cached.
// Operations start on the session's thread (the main thread for the application's HttpClient).
class CORVALE_EXPORT Request {
public:
    using Service = Corrial::APIService<UserAPI>;
    using ServiceError = Service::Error;

    // Sets (or, in tests, replaces) what the operations use; sends and reads nothing.
    static void configure(RequestConfiguration configuration);
    static Request& shared();

    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    // With no token: Error::notSignedIn(). A 401 leads to one refresh and one retry.
    QCoro::Task<User> currentUserAsync();
    // With no token: ServiceError::response(401). The new token is stored before this returns.
    QCoro::Task<UserResponse> refreshTokenAsync();
    // With no token: ServiceError::response(401). A 401 starts no refresh.
    QCoro::Task<User> updateUserAsync(std::optional<QString> name, std::optional<QString> persona,
                                      std::optional<QString> info, std::optional<QString> location);

    // The same with a completion callback. A failure found before anything is sent calls back at
    // once, on the caller's thread, before the call returns.
    void currentUser(std::function<void(Corrial::Result<User>)> completion);
    void refreshToken(std::function<void(Corrial::Result<QString>)> completion);
    void updateUser(std::optional<QString> name, std::optional<QString> persona, std::optional<QString> info,
                    std::optional<QString> location, std::function<void(Corrial::Result<User>)> completion);

    // True when a token is stored (an older settings copy may move into the keyring). Sends nothing.
    bool isLogin();
    // Removes the token; nothing is sent.
    void signOut();

private:
    Request();
    ~Request();
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace Corvale
