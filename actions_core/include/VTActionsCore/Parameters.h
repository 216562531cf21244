#pragma once

#include "VTActionsCore/VTActionResult.h"

#include <QString>

#include <optional>

// The text under a key of a parameter object; none when it is absent or not a JSON string.
inline std::optional<QString> stringParameter(const VTParameters& parameters, const char* key) {
    if (!parameters.is_object())
        return std::nullopt;
    const auto it = parameters.find(key);
    if (it == parameters.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}
