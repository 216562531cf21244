#pragma once

#include "VTActionsCore/VTActionResult.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

// The entry the assistant calls with the contact tool call's argument text. When a name or a way
// to reach the person is missing, the call waits while the "Complete Contact Information" window
// asks for it. Throws VTActionError, or VTActionCancelled when the user cancels that window
// (its Cancel button, Esc or its close button).
class ContactAddService {
public:
    ContactAddService() = delete;
    static QCoro::Task<VTActionResult> run(QString json);
};
