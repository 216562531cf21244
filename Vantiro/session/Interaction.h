#pragma once

#include "common/Json.h"

#include <QString>

#include <optional>

// Everything one request carries into a turn. Optional fields are absent, which is not the
// same as empty.
struct Interaction {
    QString said;
    std::optional<QString> selected;
    std::optional<QString> context;
    std::optional<QString> image;
    std::optional<QString> app;
    std::optional<QString> window;
    std::optional<QString> source;
    std::optional<QString> profile;
    std::optional<QString> persona;
    std::optional<QString> date;
    std::optional<QString> time;
    std::optional<QString> location;
    std::optional<QString> search;

    bool operator==(const Interaction&) const = default;

    JsonValue toJson() const;
    static Interaction fromJson(const JsonValue& json);
};
