/*
 * Converts chat messages, with their recorded tool call and its arguments, to and from JSON. Both
 * directions walk the same chain, from ChatMessage through Tool and Arg to AnyCodable. The coding
 * path grows on the way down, so that an error in a nested value can name its place.
 */
#include "providers/ChatMessage.h"

#include <QTimeZone>

#include <cmath>

using namespace jsonread;

namespace {
// Built once, on first use. The explicit UTC zone keeps stored times independent of the machine's
// local zone.
const QDateTime& referenceDate() {
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    return date;
}
} // namespace

// Times before the reference date come out negative. An invalid QDateTime gives 0, because msecsTo
// returns 0 for it, and so reads back as the reference date itself.
double ChatMessage::referenceSeconds(const QDateTime& time) {
    return double(referenceDate().msecsTo(time)) / 1000.0;
}

// Rounds to the nearest millisecond instead of cutting off, so a small floating-point error cannot
// shift the time by one: 1.2346 seconds becomes 1235 ms.
QDateTime ChatMessage::fromReferenceSeconds(double seconds) {
    return referenceDate().addMSecs(qint64(std::llround(seconds * 1000.0)));
}

JsonValue Arg::toJson(const QStringList& codingPath) const {
    JsonValue out = JsonValue::object();
    out["id"] = utf8(id);
    out["name"] = utf8(name);
    out["value"] = value.toJson(codingPath + QStringList{QStringLiteral("value")});
    return out;
}

Arg Arg::fromJson(const JsonValue& json, const QStringList& codingPath) {
    Arg arg;
    arg.id = requiredString(json, "id", codingPath);
    arg.name = requiredString(json, "name", codingPath);
    const auto it = json.find("value");
    // Only a missing key is caught here. A "value" that is null passes this test and is then
    // rejected by AnyCodable::fromJson as a type mismatch.
    if (it == json.end())
        throw providers::DecodingError::keyNotFound(codingPath, QStringLiteral("value"));
    arg.value = AnyCodable::fromJson(*it, codingPath + QStringList{QStringLiteral("value")});
    return arg;
}

JsonValue Tool::toJson(const QStringList& codingPath) const {
    JsonValue out = JsonValue::object();
    out["id"] = utf8(id);
    out["name"] = utf8(name);
    JsonValue list = JsonValue::array();
    // The path names the argument by position: a null held in the second one is reported at
    // "arguments", "Index 1", "value", below the caller's path.
    for (int i = 0; i < arguments.size(); ++i)
        list.push_back(arguments[i].toJson(
            codingPath + QStringList{QStringLiteral("arguments"), QStringLiteral("Index %1").arg(i)}));
    out["arguments"] = std::move(list);
    return out;
}

Tool Tool::fromJson(const JsonValue& json, const QStringList& codingPath) {
    Tool tool;
    tool.id = requiredString(json, "id", codingPath);
    tool.name = requiredString(json, "name", codingPath);
    const QStringList listPath = codingPath + QStringList{QStringLiteral("arguments")};
    const JsonValue& list = required(json, "arguments", codingPath);
    if (!list.is_array())
        throw providers::DecodingError::typeMismatch(listPath, QStringLiteral("an array"));
    int index = 0;
    for (const auto& element : list) {
        tool.arguments.append(Arg::fromJson(element, listPath + QStringList{QStringLiteral("Index %1").arg(index)}));
        ++index;
    }
    return tool;
}

JsonValue ChatMessage::toJson() const {
    JsonValue out = JsonValue::object();
    out["id"] = utf8(id);
    out["text"] = utf8(text);
    if (image)
        out["image"] = utf8(*image);
    out["role"] = utf8(role);
    out["timestamp"] = referenceSeconds(timestamp);
    // A null held in any argument makes this throw, so the message as a whole is then not
    // converted.
    if (tool)
        out["tool"] = tool->toJson({QStringLiteral("tool")});
    if (toolResultId)
        out["toolResultId"] = utf8(*toolResultId);
    if (toolResultName)
        out["toolResultName"] = utf8(*toolResultName);
    return out;
}

ChatMessage ChatMessage::fromJson(const JsonValue& json) {
    const QStringList root;
    ChatMessage message;
    message.id = requiredString(json, "id", root);
    message.text = requiredString(json, "text", root);
    message.image = optionalString(json, "image", root);
    message.role = requiredString(json, "role", root);
    const JsonValue& stamp = required(json, "timestamp", root);
    // Integers and floating-point numbers both count as numbers, so a whole-second stamp is
    // accepted.
    if (!stamp.is_number())
        throw providers::DecodingError::typeMismatch({QStringLiteral("timestamp")}, QStringLiteral("a number"));
    message.timestamp = fromReferenceSeconds(stamp.get<double>());
    // A null "tool" is treated like a missing one, although toJson leaves the member out instead
    // of writing null.
    if (const auto it = json.find("tool"); it != json.end() && !it->is_null())
        message.tool = Tool::fromJson(*it, {QStringLiteral("tool")});
    message.toolResultId = optionalString(json, "toolResultId", root);
    message.toolResultName = optionalString(json, "toolResultName", root);
    return message;
}
