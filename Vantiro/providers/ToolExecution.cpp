/*
 * Archives one tool run as JSON and restores it. `toJson` and `fromJson` mirror each other member
 * by member, so a change to one needs the same change in the other. The status goes through the
 * two name functions, and the arguments are JSON text wrapped in Base64.
 */
#include "providers/ToolExecution.h"

#include "providers/ChatMessage.h"

using namespace jsonread;

QString ToolExecution::statusName(ToolStatus status) {
    switch (status) {
    case ToolStatus::pending:
        return QStringLiteral("pending");
    case ToolStatus::executing:
        return QStringLiteral("executing");
    case ToolStatus::completed:
        return QStringLiteral("completed");
    case ToolStatus::failed:
        // Leaves the switch for the shared return below, so a value outside the four enumerators
        // is also named "failed".
        break;
    }
    return QStringLiteral("failed");
}

std::optional<ToolExecution::ToolStatus> ToolExecution::statusFromName(const QString& name) {
    // Searches by way of `statusName`, so the spellings exist in one place. A new status has to
    // join this list, or `toJson` would write a name that `fromJson` rejects. The match is exact:
    // "Completed" finds nothing.
    for (ToolStatus s : {ToolStatus::pending, ToolStatus::executing, ToolStatus::completed, ToolStatus::failed}) {
        if (statusName(s) == name)
            return s;
    }
    return std::nullopt;
}

JsonValue ToolExecution::toJson() const {
    JsonValue out = JsonValue::object();
    out["id"] = utf8(id);
    out["name"] = utf8(name);
    out["triggeringMessageId"] = utf8(triggeringMessageId);
    out["status"] = utf8(statusName(status));
    // A run without a result still writes the member, as null, because `fromJson` insists that the
    // key exists.
    out["result"] = result ? JsonValue(utf8(*result)) : JsonValue();
    out["timestamp"] = ChatMessage::referenceSeconds(timestamp);
    out["arguments"] = writeJSON(arguments.is_object() ? arguments : JsonValue::object()).toBase64().toStdString();
    return out;
}

ToolExecution ToolExecution::fromJson(const JsonValue& json) {
    const QStringList root;
    ToolExecution execution;
    execution.id = requiredString(json, "id", root);
    execution.name = requiredString(json, "name", root);
    execution.triggeringMessageId = requiredString(json, "triggeringMessageId", root);
    const QString status = requiredString(json, "status", root);
    const auto parsedStatus = statusFromName(status);
    if (!parsedStatus)
        throw providers::DecodingError(providers::DecodingError::Kind::dataCorrupted, {QStringLiteral("status")},
                                       QStringLiteral("Cannot initialize ToolStatus from invalid String value ") +
                                           status);
    execution.status = *parsedStatus;
    // Tested separately because `optionalString` alone would not tell a missing member from a null
    // one: null means no result, while a missing key is an error.
    if (!json.contains("result"))
        throw providers::DecodingError::keyNotFound(root, QStringLiteral("result"));
    execution.result = optionalString(json, "result", root);
    const JsonValue& stamp = required(json, "timestamp", root);
    if (!stamp.is_number())
        throw providers::DecodingError::typeMismatch({QStringLiteral("timestamp")}, QStringLiteral("a number"));
    execution.timestamp = ChatMessage::fromReferenceSeconds(stamp.get<double>());
    const QString data = requiredString(json, "arguments", root);
    const auto decoded = QByteArray::fromBase64Encoding(data.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw providers::DecodingError(providers::DecodingError::Kind::dataCorrupted, {QStringLiteral("arguments")},
                                       QStringLiteral("Encountered Data is not valid Base64."));
    const JsonValue arguments = parseJSON(*decoded);
    // Valid JSON of another kind is tolerated: "WzEsMl0=" decodes to [1,2] and becomes an empty
    // object.
    execution.arguments = arguments.is_object() ? arguments : JsonValue::object();
    return execution;
}
