/*
 * Converts between parsed JSON and the value an AnyCodable holds, by two recursive walks. read,
 * behind fromJson, normalises numbers while it copies; write, behind toJson, leaves them as they
 * are. Both extend the coding path at each array element and object member, so that an error names
 * the exact place of an unsupported value.
 */
#include "providers/AnyCodable.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

const QString unsupported = QStringLiteral("Unsupported type");

// A double that is exactly a signed 64-bit integer.
bool exactInt64(double d, std::int64_t& out) {
    constexpr double lower = -9223372036854775808.0; // -2^63, exactly representable
    constexpr double upper = 9223372036854775808.0;  //  2^63, one past the largest int64
    // The range is checked before the cast, because casting an out-of-range double is undefined
    // behaviour. The upper bound is excluded as 2^63 itself does not fit. 3.0 passes and gives 3,
    // 3.5 fails the trunc test, and -0.0 passes and becomes 0.
    if (!std::isfinite(d) || d < lower || d >= upper || std::trunc(d) != d)
        return false;
    out = static_cast<std::int64_t>(d);
    return true;
}

JsonValue read(const JsonValue& json, const QStringList& path) {
    switch (json.type()) {
    case JsonValue::value_t::number_integer:
        return JsonValue(json.get<std::int64_t>());
    case JsonValue::value_t::number_unsigned: {
        const auto u = json.get<std::uint64_t>();
        // Larger values fall back to double, which can round: 2^64 - 1 becomes 2^64.
        if (u <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return JsonValue(std::int64_t(u));
        return JsonValue(double(u));
    }
    case JsonValue::value_t::number_float: {
        const double d = json.get<double>();
        std::int64_t i = 0;
        if (exactInt64(d, i))
            return JsonValue(i);
        return JsonValue(d);
    }
    case JsonValue::value_t::string:
    case JsonValue::value_t::boolean:
        return json;
    case JsonValue::value_t::array: {
        JsonValue out = JsonValue::array();
        int index = 0;
        for (const auto& element : json) {
            // For {"a": [1, null]} the path at the failure is "a", "Index 1".
            out.push_back(read(element, path + QStringList{QStringLiteral("Index %1").arg(index)}));
            ++index;
        }
        return out;
    }
    case JsonValue::value_t::object: {
        JsonValue out = JsonValue::object();
        for (auto it = json.begin(); it != json.end(); ++it)
            out[it.key()] = read(it.value(), path + QStringList{qstr(it.key())});
        return out;
    }
    default:
        break;
    }
    throw providers::DecodingError(providers::DecodingError::Kind::typeMismatch, path, unsupported);
}

// Numbers are not normalised here, so a 3.0 that was put in through the constructor is written as
// a floating-point number.
JsonValue write(const JsonValue& held, const QStringList& path) {
    switch (held.type()) {
    case JsonValue::value_t::number_integer:
    case JsonValue::value_t::number_unsigned:
    case JsonValue::value_t::number_float:
    case JsonValue::value_t::string:
    case JsonValue::value_t::boolean:
        return held;
    case JsonValue::value_t::array: {
        JsonValue out = JsonValue::array();
        int index = 0;
        for (const auto& element : held) {
            out.push_back(write(element, path + QStringList{QStringLiteral("Index %1").arg(index)}));
            ++index;
        }
        return out;
    }
    case JsonValue::value_t::object: {
        JsonValue out = JsonValue::object();
        for (auto it = held.begin(); it != held.end(); ++it)
            out[it.key()] = write(it.value(), path + QStringList{qstr(it.key())});
        return out;
    }
    default:
        break;
    }
    // Only the innermost offending value is dumped into the error, not the tree around it; the
    // path tells where it was.
    throw EncodingError(QString::fromStdString(held.dump()), path, unsupported);
}

} // namespace

AnyCodable AnyCodable::fromJson(const JsonValue& json, const QStringList& codingPath) {
    return AnyCodable(read(json, codingPath));
}

JsonValue AnyCodable::toJson(const QStringList& codingPath) const {
    return write(value, codingPath);
}
