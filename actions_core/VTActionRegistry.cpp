/*
 * Keeps shared actions by identifier behind one mutex. Lookups hand out shared pointers, so an
 * action a caller holds outlives its replacement in the table.
 */
#include "VTActionsCore/VTActionRegistry.h"

Q_LOGGING_CATEGORY(vtActionRegistryLog, "com.vantiro.actions.ActionRegistry")

VTActionRegistry& VTActionRegistry::shared() {
    static VTActionRegistry registry;
    return registry;
}

void VTActionRegistry::registerAction(std::shared_ptr<VTActionProtocol> action) {
    if (!action)
        return;
    qCInfo(vtActionRegistryLog, "Registering action: %s", qUtf8Printable(action->name()));
    // Declared before the locked block so that a destructor that calls back into the registry
    // cannot deadlock on the non-recursive mutex.
    std::shared_ptr<VTActionProtocol> replaced;
    {
        std::lock_guard lock(m_mutex);
        // A new id creates a null slot, which leaves replaced null. id() runs under the lock, so
        // an implementation must not call the registry.
        auto& slot = m_actions[action->id()];
        replaced = std::move(slot);
        slot = std::move(action);
    }
    // The replaced action is released here, outside the lock.
}

std::shared_ptr<VTActionProtocol> VTActionRegistry::action(const QString& withId) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_actions.find(withId);
    return it == m_actions.end() ? nullptr : it.value();
}

QList<std::shared_ptr<VTActionProtocol>> VTActionRegistry::allActions() const {
    std::lock_guard lock(m_mutex);
    QList<std::shared_ptr<VTActionProtocol>> result;
    // QHash iteration order is unspecified, so callers must not rely on it.
    for (const auto& action : m_actions)
        result.append(action);
    return result;
}

QList<std::shared_ptr<VTActionProtocol>> VTActionRegistry::actions(VTPermissionType requiring) const {
    QList<std::shared_ptr<VTActionProtocol>> result;
    // Works on a snapshot: allActions() has released the lock by now, so requiredPermissions()
    // runs unlocked. Locking here as well would deadlock inside allActions().
    for (const auto& action : allActions())
        if (action->requiredPermissions().contains(requiring))
            result.append(action);
    return result;
}
