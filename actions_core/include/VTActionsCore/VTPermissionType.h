#pragma once

#include <QString>

#include <optional>

// The privacy areas an action may need. Raw values equal the case names.
enum class VTPermissionType {
    contacts,
    calendar,
    reminders,
    photos,
    microphone,
    camera,
    location,
    notifications,
    files
};

QString rawValue(VTPermissionType permission);
// Exactly the nine raw values, case-sensitively; anything else gives none.
std::optional<VTPermissionType> permissionType(const QString& rawValue);

// The sandbox entitlement keys that correspond to permissions.
enum class VTEntitlements { contacts, calendar, location, photos, userSelectedFiles, sandbox };

QString rawValue(VTEntitlements entitlement);
std::optional<VTEntitlements> entitlement(const QString& rawValue);
