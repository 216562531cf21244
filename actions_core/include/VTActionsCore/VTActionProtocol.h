#pragma once

#include "VTActionsCore/VTActionResult.h"
#include "VTActionsCore/VTPermissionType.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QWidget;

// One system action. Actions are shared objects; the registry keeps the registered ones alive.
class VTActionProtocol {
public:
    using Completion = std::function<void(const VTParameters& completed)>;

    virtual ~VTActionProtocol() = default;

    virtual QString id() const = 0;
    virtual QString name() const = 0;
    virtual QString description() const = 0;
    virtual QList<VTPermissionType> requiredPermissions() const = 0;
    virtual bool canExecute() const = 0;
    // Throws VTActionError (platform errors pass through where an action says so).
    virtual QCoro::Task<VTActionResult> execute(VTParameters parameters) = 0;
    // A widget to show for the action, owned by the caller; none by default.
    virtual std::unique_ptr<QWidget> view(const VTParameters& parameters, Completion onComplete);

    // Derived from requiredPermissions(), with the sandbox always last; duplicates are kept.
    QList<VTEntitlements> requiredEntitlements() const;
    QStringList requiredEntitlementKeys() const;
};
