/*
 * Translates permissions and entitlements to their text and back, with one table per enum. Both
 * directions scan the same table, so a name written by rawValue() is read back as the same value.
 * The public functions only choose the table; the two templates do the searching.
 */
#include "VTActionsCore/VTPermissionType.h"

#include <array>
#include <utility>

namespace {
// A new enumerator needs a row here and a larger count. The count must equal the number of rows,
// because a spare entry would be zero-filled: the first enumerator with a null name.
constexpr std::array<std::pair<VTPermissionType, const char*>, 9> permissionNames{{
    {VTPermissionType::contacts, "contacts"},
    {VTPermissionType::calendar, "calendar"},
    {VTPermissionType::reminders, "reminders"},
    {VTPermissionType::photos, "photos"},
    {VTPermissionType::microphone, "microphone"},
    {VTPermissionType::camera, "camera"},
    {VTPermissionType::location, "location"},
    {VTPermissionType::notifications, "notifications"},
    {VTPermissionType::files, "files"},
}};

// Lookups compare the key, not the position, so row order is free and need not follow the enum.
constexpr std::array<std::pair<VTEntitlements, const char*>, 6> entitlementKeys{{
    {VTEntitlements::contacts, "com.apple.security.personal-information.addressbook"},
    {VTEntitlements::calendar, "com.apple.security.personal-information.calendars"},
    {VTEntitlements::location, "com.apple.security.personal-information.location"},
    {VTEntitlements::photos, "com.apple.security.personal-information.photos-library"},
    {VTEntitlements::userSelectedFiles, "com.apple.security.files.user-selected.read-write"},
    {VTEntitlements::sandbox, "com.apple.security.app-sandbox"},
}};

// A value without a row gives a null string rather than an error.
template <typename E, std::size_t N> QString nameOf(const std::array<std::pair<E, const char*>, N>& table, E value) {
    for (const auto& [key, name] : table)
        if (key == value)
            return QString::fromLatin1(name);
    return {};
}

template <typename E, std::size_t N>
std::optional<E> valueOf(const std::array<std::pair<E, const char*>, N>& table, const QString& raw) {
    // The whole string must match: for entitlements the short word "contacts" finds nothing, only
    // the full key does.
    for (const auto& [key, name] : table)
        if (raw == QLatin1String(name))
            return key;
    return std::nullopt;
}
} // namespace

QString rawValue(VTPermissionType permission) {
    return nameOf(permissionNames, permission);
}
std::optional<VTPermissionType> permissionType(const QString& raw) {
    return valueOf(permissionNames, raw);
}
QString rawValue(VTEntitlements value) {
    return nameOf(entitlementKeys, value);
}
std::optional<VTEntitlements> entitlement(const QString& raw) {
    return valueOf(entitlementKeys, raw);
}
