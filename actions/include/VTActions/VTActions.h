#pragma once

#include "SystemActions/AddContactAction.h"
#include "SystemActions/AddNoteAction.h"
#include "SystemActions/ContactAddService.h"
#include "VTActionsCore/VTActionError.h"
#include "VTActionsCore/VTActionRegistry.h"

#include <QWidget>

#include <memory>

// The single entry object of the actions: makes sure the built-in actions are registered and
// runs or shows an action by its identifier. The assistant itself calls ContactAddService::run
// and NoteAddService::run.
class VTActions {
public:
    static VTActions& shared();
    // Registers fresh built-in actions, replacing those registered before.
    VTActions();

    VTActionRegistry& registry;

    std::shared_ptr<VTActionProtocol> action(const QString& withId) const;
    // Throws VTActionError ("Action not found: " + the id) for an id that is not registered; the
    // action's own errors pass through unchanged.
    QCoro::Task<VTActionResult> execute(QString actionId, VTParameters parameters);
    // The action's widget, or none (the built-in actions have none).
    std::unique_ptr<QWidget> view(const QString& actionId, const VTParameters& parameters,
                                  VTActionProtocol::Completion onComplete);
};
