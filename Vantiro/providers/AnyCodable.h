#pragma once

#include "common/Json.h"

// One value of a tool call's arguments. Its JSON form knows integers (signed 64 bits),
// floating-point numbers, strings, Booleans, arrays and string-keyed objects of these. A null
// parsed by a provider can be held and handed on, but it has no JSON form of its own here.
class AnyCodable {
public:
    AnyCodable() = default;
    explicit AnyCodable(JsonValue value) : value(std::move(value)) {}

    // Reads a JSON value, trying integer, floating-point, string, Boolean, array and object in
    // that order (so 3.0 reads as the integer 3). Throws providers::DecodingError "Unsupported type" for a
    // null at any depth.
    static AnyCodable fromJson(const JsonValue& json, const QStringList& codingPath = {});
    // Throws EncodingError "Unsupported type" for a held null at any depth.
    JsonValue toJson(const QStringList& codingPath = {}) const;

    bool operator==(const AnyCodable& other) const { return value == other.value; }

    JsonValue value;
};
