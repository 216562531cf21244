#pragma once

#include "Corvale/CorvaleExport.h"

#include "Corrial/Router.h"

#include <QString>

#include <optional>

namespace Corvale {

// The account routes; each carries the bearer token.
class CORVALE_EXPORT UserAPI {
public:
    enum class Case { getUser, updateUser, refreshToken };

    static UserAPI getUser(QString bearerToken);
    static UserAPI updateUser(QString bearerToken, std::optional<QString> name, std::optional<QString> persona,
                              std::optional<QString> info, std::optional<QString> location);
    static UserAPI refreshToken(QString bearerToken);

    Case kind() const { return m_case; }
    const QString& bearerToken() const { return m_bearerToken; }

    // The route, computed from the case on each read.
    Corrial::Environment environment() const;
    QString path() const;
    Corrial::HTTPMethod method() const;
    // None for the two reads; for the update, the four keys in order, null where no value was given.
    std::optional<Corrial::Parameters> parameters() const;
    // Exactly "Authorization": "Bearer " and the token as it is.
    std::optional<Corrial::Headers> headers() const;

private:
    UserAPI(Case kind, QString bearerToken);

    Case m_case;
    QString m_bearerToken;
    std::optional<QString> m_name;
    std::optional<QString> m_persona;
    std::optional<QString> m_info;
    std::optional<QString> m_location;
};

static_assert(Corrial::Router<UserAPI>);

} // namespace Corvale
