#include "SystemActions/ContactAddService.h"

#include "VTActionsCore/VTActionError.h"

QCoro::Task<VTActionResult> ContactAddService::run(QString json) {
    Q_UNUSED(json);
    throw VTActionError::notSupported();
    co_return VTActionResult(false, {}, std::nullopt);
}
