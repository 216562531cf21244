#pragma once

#include "common/Json.h"

#include <QString>

// One tool call as a provider returned it; `arguments` is a JSON object.
struct ToolCall {
    QString id;
    QString name;
    JsonValue arguments = JsonValue::object();

    // Archived form: "id", "name", and "arguments" as data (Base64 of the compact JSON text).
    JsonValue toJson() const;
    // A non-object arguments value gives an empty map; bytes that are not JSON throw JSONError.
    static ToolCall fromJson(const JsonValue& json);
};
