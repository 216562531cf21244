#pragma once

#include "Corvale/CorvaleExport.h"
#include "Corvale/User.h"

#include <QString>

#include <nlohmann/json.hpp>

namespace Corvale {

// The reply of a token refresh.
class CORVALE_EXPORT UserResponse {
public:
    // All four keys are required; throws Corrial::DecodingError.
    static UserResponse fromJSON(const nlohmann::json& object);

    const QString& accessToken() const { return m_accessToken; }
    const QString& tokenType() const { return m_tokenType; }
    qint64 expiresIn() const { return m_expiresIn; }
    const User& user() const { return m_user; }

private:
    UserResponse(QString accessToken, QString tokenType, qint64 expiresIn, User user);

    QString m_accessToken;
    QString m_tokenType;
    qint64 m_expiresIn;
    User m_user;
};

} // namespace Corvale
