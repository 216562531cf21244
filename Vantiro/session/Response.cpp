#include "session/Response.h"

#include <cstdint>

using namespace jsonread;

JsonValue Response::toJson() const {
    JsonValue out = JsonValue::object();
    out["intent"] = utf8(intent);
    out["text"] = utf8(text);
    if (image)
        out["image"] = utf8(*image);
    out["tokensUsed"] = tokensUsed;
    out["state"] = utf8(state);
    return out;
}

Response Response::fromJson(const JsonValue& json) {
    Response response;
    response.intent = requiredString(json, "intent", {});
    response.text = requiredString(json, "text", {});
    response.image = optionalString(json, "image", {});
    const JsonValue& tokens = required(json, "tokensUsed", {});
    // A count past the signed 64-bit range would wrap to a negative one.
    if (!tokens.is_number_integer() ||
        (tokens.is_number_unsigned() && tokens.get<std::uint64_t>() > std::uint64_t(INT64_MAX)))
        throw providers::DecodingError::typeMismatch({QStringLiteral("tokensUsed")}, QStringLiteral("an integer"));
    response.tokensUsed = tokens.get<qint64>();
    response.state = requiredString(json, "state", {});
    return response;
}
