#pragma once

#include "VTActionsCore/VTActionProtocol.h"

#include <QList>
#include <QLoggingCategory>
#include <QString>

#include <QHash>
#include <memory>
#include <mutex>

Q_DECLARE_LOGGING_CATEGORY(vtActionRegistryLog)

// The process-wide actions by identifier. Overlapping action calls (and a form's completion,
// from its own task) register concurrently, so every operation takes the lock.
class VTActionRegistry {
public:
    static VTActionRegistry& shared();

    // The log of the action subsystem, category "ActionRegistry".
    const QLoggingCategory& logger() const { return vtActionRegistryLog(); }

    // Stores the action under its id, replacing (and releasing) one stored there before.
    // ("register" is a keyword in C++.)
    void registerAction(std::shared_ptr<VTActionProtocol> action);
    std::shared_ptr<VTActionProtocol> action(const QString& withId) const;
    QList<std::shared_ptr<VTActionProtocol>> allActions() const;
    QList<std::shared_ptr<VTActionProtocol>> actions(VTPermissionType requiring) const;

    VTActionRegistry() = default;
    VTActionRegistry(const VTActionRegistry&) = delete;
    VTActionRegistry& operator=(const VTActionRegistry&) = delete;

private:
    mutable std::mutex m_mutex;
    QHash<QString, std::shared_ptr<VTActionProtocol>> m_actions;
};
