/*
 * Converts the user record between the service's JSON and a value object, and compares records.
 * Decoding requires deviceId and lastActive and accepts the other fields as absent; encoding
 * leaves absent ones out again.
 */
#include "Corvale/User.h"

#include "Corrial/JSON.h"

namespace Corvale {

namespace JSON = Corrial::JSON;

// Here info comes before persona, while UserAPI::updateUser takes persona first. Both have the
// same type, so swapped arguments would compile unnoticed.
User::User(QString deviceId, std::optional<QString> name, std::optional<QString> info, std::optional<QString> persona,
           std::optional<QString> email, QDateTime lastActive)
    : m_deviceId(std::move(deviceId)), m_name(std::move(name)), m_info(std::move(info)), m_persona(std::move(persona)),
      m_email(std::move(email)), m_lastActive(std::move(lastActive)) {}

User User::fromJSON(const nlohmann::json& value) {
    const nlohmann::json& object = JSON::object(value, "user");
    // Every field is read into a local before the User is built, so a throw from any of these
    // reads leaves no half-filled record.
    QString deviceId = JSON::string(object, "deviceId");
    std::optional<QString> name = JSON::optionalString(object, "name");
    std::optional<QString> info = JSON::optionalString(object, "info");
    std::optional<QString> persona = JSON::optionalString(object, "persona");
    std::optional<QString> email = JSON::optionalString(object, "email");
    QDateTime lastActive = JSON::date(object, "lastActive");
    return User(std::move(deviceId), std::move(name), std::move(info), std::move(persona), std::move(email),
                std::move(lastActive));
}

nlohmann::ordered_json User::toJSON() const {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["deviceId"] = m_deviceId.toStdString();
    // A user with only a name yields deviceId, name and lastActive, with no null entries; the
    // update request in UserAPI writes nulls instead.
    const auto put = [&object](const char* key, const std::optional<QString>& value) {
        if (value)
            object[key] = value->toStdString();
    };
    put("name", m_name);
    put("info", m_info);
    put("persona", m_persona);
    put("email", m_email);
    object["lastActive"] = JSON::encodeDate(m_lastActive).toStdString();
    return object;
}

// QDateTime compares instants, so 12:00 UTC equals 14:00 at UTC+2.
bool User::operator==(const User& other) const {
    return m_deviceId == other.m_deviceId && m_name == other.m_name && m_info == other.m_info &&
           m_persona == other.m_persona && m_email == other.m_email && m_lastActive == other.m_lastActive;
}

} // namespace Corvale
