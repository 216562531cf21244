#pragma once

#include "common/Json.h"

#include <QString>
#include <QStringList>

#include <optional>

// One tool offered to the model. `parameters` maps each parameter name to its JSON-schema
// object and reaches every provider unchanged.
struct ToolDefinition {
    QString name;
    QString description;
    JsonValue parameters = JsonValue::object();
    std::optional<QStringList> required;

    JsonValue openAIFormat() const;
    JsonValue anthropicFormat() const;
    // The "parameters"/"input_schema" object both forms share (also used by the Gemini form).
    JsonValue schemaObject() const;
};
