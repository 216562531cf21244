/*
 * Checks JSON values for the shape a record needs and hands back a QString copy or a reference
 * into the tree. The fromJson methods call these helpers field by field, so the first defect ends
 * the reading with an exception.
 */
#pragma once

#include "VTViewerCore/DecodingError.h"

#include <QString>

#include <nlohmann/json.hpp>

// Strict reading of record fields from a parsed JSON tree: a missing key or a value of another type
// is a VTViewerCore::DecodingError naming the key.
namespace jsonaccess {

// Needs a string value: for other types get_ref throws nlohmann's own type_error, which a handler
// for DecodingError doesn't catch.
inline QString text(const nlohmann::json& value) {
    return QString::fromStdString(value.get_ref<const std::string&>());
}

inline const nlohmann::json& requireObject(const nlohmann::json& value, const char* what) {
    if (!value.is_object())
        throw VTViewerCore::DecodingError(QStringLiteral("expected an object for %1").arg(QLatin1String(what)));
    return value;
}

// A key set to null counts as missing. The result refers into object, so the tree must outlive its
// use; requireArray and requireMap pass on the same reference.
inline const nlohmann::json& requireKey(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        throw VTViewerCore::DecodingError(QStringLiteral("missing key \"%1\"").arg(QLatin1String(key)));
    return *it;
}

inline QString requireString(const nlohmann::json& object, const char* key) {
    const nlohmann::json& value = requireKey(object, key);
    if (!value.is_string())
        throw VTViewerCore::DecodingError(QStringLiteral("expected a text for \"%1\"").arg(QLatin1String(key)));
    return text(value);
}

inline const nlohmann::json& requireArray(const nlohmann::json& object, const char* key) {
    const nlohmann::json& value = requireKey(object, key);
    if (!value.is_array())
        throw VTViewerCore::DecodingError(QStringLiteral("expected a list for \"%1\"").arg(QLatin1String(key)));
    return value;
}

inline const nlohmann::json& requireMap(const nlohmann::json& object, const char* key) {
    const nlohmann::json& value = requireKey(object, key);
    if (!value.is_object())
        throw VTViewerCore::DecodingError(QStringLiteral("expected an object for \"%1\"").arg(QLatin1String(key)));
    return value;
}

inline std::string utf8(const QString& s) {
    return s.toStdString();
}

} // namespace jsonaccess
