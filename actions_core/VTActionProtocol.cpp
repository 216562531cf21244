/*
 * Supplies what an action inherits: no widget, and entitlements worked out from the permissions it
 * declares. The list is computed afresh on each call from the virtual requiredPermissions(), and
 * the key strings are mapped from that list, so both have the same order.
 */
#include "VTActionsCore/VTActionProtocol.h"

#include <QWidget>

std::unique_ptr<QWidget> VTActionProtocol::view(const VTParameters&, Completion) {
    return nullptr;
}

QList<VTEntitlements> VTActionProtocol::requiredEntitlements() const {
    QList<VTEntitlements> result;
    for (VTPermissionType permission : requiredPermissions()) {
        switch (permission) {
        case VTPermissionType::contacts:
            result.append(VTEntitlements::contacts);
            break;
        case VTPermissionType::calendar:
            result.append(VTEntitlements::calendar);
            break;
        case VTPermissionType::photos:
            result.append(VTEntitlements::photos);
            break;
        case VTPermissionType::location:
            result.append(VTEntitlements::location);
            break;
        case VTPermissionType::files:
            result.append(VTEntitlements::userSelectedFiles);
            break;
        // These permissions have no counterpart in VTEntitlements and add nothing to the list.
        case VTPermissionType::reminders:
        case VTPermissionType::microphone:
        case VTPermissionType::camera:
        case VTPermissionType::notifications:
            break;
        }
    }
    // Added unconditionally: contacts and camera give contacts, sandbox, and no permissions at all
    // still give sandbox.
    result.append(VTEntitlements::sandbox);
    return result;
}

QStringList VTActionProtocol::requiredEntitlementKeys() const {
    QStringList keys;
    for (VTEntitlements e : requiredEntitlements())
        keys.append(rawValue(e));
    return keys;
}
