/*
 * Converts a tool call to its archived JSON form and back, with the arguments packed as Base64
 * text.
 */
#include "providers/ToolCall.h"

using namespace jsonread;

JsonValue ToolCall::toJson() const {
    JsonValue out = JsonValue::object();
    out["id"] = utf8(id);
    out["name"] = utf8(name);
    // Anything but an object is archived as {}, whose Base64 is "e30=".
    out["arguments"] = writeJSON(arguments.is_object() ? arguments : JsonValue::object()).toBase64().toStdString();
    return out;
}

ToolCall ToolCall::fromJson(const JsonValue& json) {
    const QStringList root;
    ToolCall call;
    call.id = requiredString(json, "id", root);
    call.name = requiredString(json, "name", root);
    const QString data = requiredString(json, "arguments", root);
    // The abort option makes a stray character an error; by default Qt would skip it and decode
    // the rest.
    auto decoded = QByteArray::fromBase64Encoding(data.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw providers::DecodingError(providers::DecodingError::Kind::dataCorrupted, {QStringLiteral("arguments")},
                                       QStringLiteral("Encountered Data is not valid Base64."));
    const JsonValue parsed = parseJSON(*decoded);
    call.arguments = parsed.is_object() ? parsed : JsonValue::object();
    return call;
}
