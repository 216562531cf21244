/*
 * Builds the errors that actions throw and turns a caught exception of whatever type into text.
 * The named factories fill only the details their kind uses, and the private constructor renders
 * the description into UTF-8 once, so what() can return a pointer that lives as long as the error.
 * describeActionError() takes the opposite path: it rethrows a stored exception to learn its type,
 * then picks that type's text.
 */
#include "VTActionsCore/VTActionError.h"

#include <utility>

// m_utf8 must stay declared last: members initialise in declaration order, and errorDescription()
// reads the ones before it.
VTActionError::VTActionError(Kind kind, QStringList fields, VTPermissionType permission, QString reason)
    : m_kind(kind), m_fields(std::move(fields)), m_permission(permission), m_reason(std::move(reason)),
      m_utf8(errorDescription().toUtf8()) {}

VTActionError VTActionError::missingRequiredParameters(const QStringList& fields) {
    // The permission is only a filler here; it carries meaning for permissionDenied alone.
    return VTActionError(Kind::missingRequiredParameters, fields, VTPermissionType::contacts, {});
}

VTActionError VTActionError::permissionDenied(VTPermissionType permission) {
    return VTActionError(Kind::permissionDenied, {}, permission, {});
}

VTActionError VTActionError::executionFailed(const QString& reason) {
    return VTActionError(Kind::executionFailed, {}, VTPermissionType::contacts, reason);
}

VTActionError VTActionError::notSupported() {
    return VTActionError(Kind::notSupported, {}, VTPermissionType::contacts, {});
}

QString VTActionError::errorDescription() const {
    switch (m_kind) {
    case Kind::missingRequiredParameters:
        return QStringLiteral("Missing required parameters: ") + m_fields.join(QStringLiteral(", "));
    case Kind::permissionDenied:
        return QStringLiteral("Permission denied: ") + rawValue(m_permission);
    case Kind::executionFailed:
        return QStringLiteral("Action execution failed: ") + m_reason;
    case Kind::notSupported:
        return QStringLiteral("This action is not supported on this device");
    }
    return {};
}

QString describeActionError(const std::exception_ptr& error) {
    try {
        // The pointer must not be null, which rethrow_exception requires. The specific handlers
        // must precede std::exception, their base, or it would catch them first.
        std::rethrow_exception(error);
    } catch (const VTActionError& e) {
        return e.errorDescription();
    } catch (const VTActionCancelled& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}
