#pragma once

#include "Corvale/CorvaleExport.h"

#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace Corvale {

// The signed-in user, as the account service describes it.
class CORVALE_EXPORT User {
public:
    User(QString deviceId, std::optional<QString> name, std::optional<QString> info, std::optional<QString> persona,
         std::optional<QString> email, QDateTime lastActive);

    // Reads the service's JSON object; throws Corrial::DecodingError and makes no partial record.
    static User fromJSON(const nlohmann::json& object);
    // Absent values write no key; `lastActive` in UTC.
    nlohmann::ordered_json toJSON() const;

    const QString& deviceId() const { return m_deviceId; }
    const std::optional<QString>& name() const { return m_name; }
    const std::optional<QString>& info() const { return m_info; }
    const std::optional<QString>& persona() const { return m_persona; }
    const std::optional<QString>& email() const { return m_email; }
    const QDateTime& lastActive() const { return m_lastActive; }

    void setName(std::optional<QString> name) { m_name = std::move(name); }
    void setInfo(std::optional<QString> info) { m_info = std::move(info); }
    void setPersona(std::optional<QString> persona) { m_persona = std::move(persona); }

    // Field by field; none never equals a present value, not even "".
    bool operator==(const User& other) const;

private:
    QString m_deviceId;
    std::optional<QString> m_name;
    std::optional<QString> m_info;
    std::optional<QString> m_persona;
    std::optional<QString> m_email;
    QDateTime m_lastActive;
};

} // namespace Corvale
