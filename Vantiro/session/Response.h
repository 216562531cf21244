#pragma once

#include "common/Json.h"

#include <QString>

#include <optional>

// What a turn hands back: an intent ("write", a tool's name or "error"), the text to act on,
// an optional image, the tokens the reply cost and a state ("completed" or "error").
struct Response {
    QString intent;
    QString text;
    std::optional<QString> image;
    qint64 tokensUsed = 0;
    QString state;

    bool operator==(const Response&) const = default;

    JsonValue toJson() const;
    static Response fromJson(const JsonValue& json);
};
