/*
 * Decodes the reply of a token refresh into the new token, its type, its lifetime and the user it
 * belongs to.
 */
#include "Corvale/UserResponse.h"

#include "Corrial/JSON.h"

namespace Corvale {

namespace JSON = Corrial::JSON;

UserResponse::UserResponse(QString accessToken, QString tokenType, qint64 expiresIn, User user)
    : m_accessToken(std::move(accessToken)), m_tokenType(std::move(tokenType)), m_expiresIn(expiresIn),
      m_user(std::move(user)) {}

UserResponse UserResponse::fromJSON(const nlohmann::json& value) {
    const nlohmann::json& object = JSON::object(value);
    QString accessToken = JSON::string(object, "accessToken");
    QString tokenType = JSON::string(object, "tokenType");
    const qint64 expiresIn = JSON::int64(object, "expiresIn");
    // The nested record goes through User::fromJSON, so a reply with a valid token but a malformed
    // user fails as a whole, and refresh() stores nothing.
    User user = User::fromJSON(JSON::nested(object, "user"));
    return UserResponse(std::move(accessToken), std::move(tokenType), expiresIn, std::move(user));
}

} // namespace Corvale
