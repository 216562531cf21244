/*
 * Renders a tool definition in the OpenAI and Anthropic request forms, which wrap the same schema
 * object differently.
 */
#include "providers/ToolDefinition.h"

JsonValue ToolDefinition::schemaObject() const {
    JsonValue schema = JsonValue::object();
    schema["type"] = "object";
    schema["properties"] = parameters.is_object() ? parameters : JsonValue::object();
    // An unset list and an empty one are treated alike: the schema then has no "required" member
    // at all.
    if (required && !required->isEmpty()) {
        JsonValue names = JsonValue::array();
        for (const QString& name : *required)
            names.push_back(utf8(name));
        schema["required"] = std::move(names);
    }
    return schema;
}

// The schema sits two levels down, at function.parameters; `anthropicFormat` puts it at the top
// level as "input_schema".
JsonValue ToolDefinition::openAIFormat() const {
    JsonValue function = JsonValue::object();
    function["name"] = utf8(name);
    function["description"] = utf8(description);
    function["parameters"] = schemaObject();
    JsonValue out = JsonValue::object();
    out["type"] = "function";
    out["function"] = std::move(function);
    return out;
}

JsonValue ToolDefinition::anthropicFormat() const {
    JsonValue out = JsonValue::object();
    out["name"] = utf8(name);
    out["description"] = utf8(description);
    out["input_schema"] = schemaObject();
    return out;
}
