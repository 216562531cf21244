#pragma once

#include "Corrial/Environment.h"
#include "Corrial/HTTPMethod.h"

#include <QList>
#include <QPair>
#include <QString>

#include <nlohmann/json.hpp>

#include <concepts>
#include <optional>

namespace Corrial {

using Parameters = nlohmann::ordered_json;
using Headers = QList<QPair<QString, QString>>;

// A route: everything the service needs to build one request.
template <typename R>
concept Router = requires(const R& route) {
    { route.environment() } -> std::convertible_to<Environment>;
    { route.path() } -> std::convertible_to<QString>;
    { route.method() } -> std::convertible_to<HTTPMethod>;
    { route.parameters() } -> std::convertible_to<std::optional<Parameters>>;
    { route.headers() } -> std::convertible_to<std::optional<Headers>>;
};

} // namespace Corrial
