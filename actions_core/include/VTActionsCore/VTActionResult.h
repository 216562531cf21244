#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>

// The parameters of an action and the data of a result: JSON values under string keys.
using VTParameters = nlohmann::json;

// What a successful action returns.
struct VTActionResult {
    VTActionResult(bool success, QString message, std::optional<nlohmann::json> data)
        : success(success), message(std::move(message)), data(std::move(data)) {}

    bool success;
    QString message;
    std::optional<nlohmann::json> data;
};
