/*
 * Describes the account requests as values: a factory fixes the case and its data, and the
 * accessors derive path, method, parameters and headers from them. Reading and updating the
 * profile share one path and differ by method, while the refresh has its own path. Only the update
 * carries parameters.
 */
#include "Corvale/UserAPI.h"

namespace Corvale {

UserAPI::UserAPI(Case kind, QString bearerToken) : m_case(kind), m_bearerToken(std::move(bearerToken)) {}

UserAPI UserAPI::getUser(QString bearerToken) {
    return UserAPI(Case::getUser, std::move(bearerToken));
}

UserAPI UserAPI::updateUser(QString bearerToken, std::optional<QString> name, std::optional<QString> persona,
                            std::optional<QString> info, std::optional<QString> location) {
    // The profile values are set only here; for the other two cases they stay empty and
    // parameters() never looks at them.
    UserAPI route(Case::updateUser, std::move(bearerToken));
    route.m_name = std::move(name);
    route.m_persona = std::move(persona);
    route.m_info = std::move(info);
    route.m_location = std::move(location);
    return route;
}

UserAPI UserAPI::refreshToken(QString bearerToken) {
    return UserAPI(Case::refreshToken, std::move(bearerToken));
}

Corrial::Environment UserAPI::environment() const {
    return Corrial::Default::environment();
}

QString UserAPI::path() const {
    return m_case == Case::refreshToken ? QStringLiteral("/auth/refresh") : QStringLiteral("/me");
}

Corrial::HTTPMethod UserAPI::method() const {
    switch (m_case) {
    case Case::getUser:
        return Corrial::HTTPMethod::get;
    case Case::updateUser:
        return Corrial::HTTPMethod::patch;
    case Case::refreshToken:
        return Corrial::HTTPMethod::post;
    }
    // Reached only by a value outside the enum, since each case returns above.
    return Corrial::HTTPMethod::get;
}

std::optional<Corrial::Parameters> UserAPI::parameters() const {
    if (m_case != Case::updateUser)
        return std::nullopt;
    Corrial::Parameters map = Corrial::Parameters::object();
    const auto put = [&map](const char* key, const std::optional<QString>& value) {
        // A missing value still writes its key: name "Ann" alone gives "Ann" for name and null for
        // persona, info and location. Both branches are wrapped in Parameters because the
        // conditional needs one common type.
        map[key] = value ? Corrial::Parameters(value->toStdString()) : Corrial::Parameters(nullptr);
    };
    put("name", m_name);
    put("persona", m_persona);
    put("info", m_info);
    put("location", m_location);
    return map;
}

// The optional always holds a value here, as all three routes need the token.
std::optional<Corrial::Headers> UserAPI::headers() const {
    return Corrial::Headers{{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + m_bearerToken}};
}

} // namespace Corvale
