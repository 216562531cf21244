#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// The signed-in user's record as the service holds it; compared field by field.
struct AccountUser {
    QString deviceId;
    std::optional<QString> name;
    std::optional<QString> info;
    std::optional<QString> persona;
    std::optional<QString> email;
    QDateTime lastActive;

    bool operator==(const AccountUser&) const = default;
};
