/*
 * Gives callers one shared entry point for looking up, running and showing actions by id. Lookups
 * go to the shared registry, and the built-in actions are created when the entry point is first
 * used.
 */
#include "VTActions/VTActions.h"

VTActions& VTActions::shared() {
    static VTActions instance;
    return instance;
}

VTActions::VTActions() : registry(VTActionRegistry::shared()) {
    AddContactAction::create();
    AddNoteAction::create();
}

std::shared_ptr<VTActionProtocol> VTActions::action(const QString& withId) const {
    return registry.action(withId);
}

// An unknown id surfaces as an exception when the task is awaited, whereas view() answers it with
// a null pointer that its caller must check.
QCoro::Task<VTActionResult> VTActions::execute(QString actionId, VTParameters parameters) {
    const auto found = registry.action(actionId);
    if (!found)
        throw VTActionError::executionFailed(QStringLiteral("Action not found: ") + actionId);
    co_return co_await found->execute(std::move(parameters));
}

std::unique_ptr<QWidget> VTActions::view(const QString& actionId, const VTParameters& parameters,
                                         VTActionProtocol::Completion onComplete) {
    const auto found = registry.action(actionId);
    if (!found)
        return nullptr;
    return found->view(parameters, std::move(onComplete));
}
