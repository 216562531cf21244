#pragma once

#include "VTActionsCore/VTPermissionType.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <exception>

// The error thrown by actions and by the actions facade. Its text comes only from errorDescription().
class VTActionError : public std::exception {
public:
    enum class Kind { missingRequiredParameters, permissionDenied, executionFailed, notSupported };

    static VTActionError missingRequiredParameters(const QStringList& fields);
    static VTActionError permissionDenied(VTPermissionType permission);
    static VTActionError executionFailed(const QString& reason);
    static VTActionError notSupported();

    Kind kind() const { return m_kind; }
    QStringList fields() const { return m_fields; }
    VTPermissionType permission() const { return m_permission; }
    QString reason() const { return m_reason; }

    QString errorDescription() const;
    QString message() const { return errorDescription(); }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    VTActionError(Kind kind, QStringList fields, VTPermissionType permission, QString reason);

    Kind m_kind;
    QStringList m_fields;
    VTPermissionType m_permission;
    QString m_reason;
    QByteArray m_utf8;
};

// Thrown when the user cancels what an action waits for (the contact form); the caller tells it
// apart from a failure.
class VTActionCancelled : public std::exception {
public:
    QString message() const { return QStringLiteral("The operation was cancelled"); }
    const char* what() const noexcept override { return "The operation was cancelled"; }
};

// The text of an error as the actions report it: the description of the action and store errors,
// what() for any other standard exception.
QString describeActionError(const std::exception_ptr& error);
