/*
 * Reads typed fields out of JSON search replies and builds the request addresses. parseObject
 * comes first and guarantees an object; the required and optional readers then fetch members from
 * it, and each failure becomes a DecodeError naming the path to the value. An explicit null counts
 * as absent throughout. The array and object readers return views into the parsed document, so
 * that document must stay alive while they are used.
 */
#include "providers/SearchSupport.h"

#include <cmath>

using nlohmann::json;

namespace searchjson {

// With path "queries" and key "request" this gives "queries.request"; at the top level, where path
// is empty, just the key.
QString memberPath(const QString& path, const char* key) {
    const QString name = QString::fromUtf8(key);
    return path.isEmpty() ? name : path + QLatin1Char('.') + name;
}

// "items" and 2 give "items[2]", with the index counted from 0.
QString elementPath(const QString& arrayPath, size_t index) {
    return arrayPath + QStringLiteral("[%1]").arg(index);
}

namespace {
// The pointer refers into object and is null for a missing member as well as for a JSON null.
const json* member(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

// noreturn lets the required readers end in this call without a return value.
[[noreturn]] void missing(const QString& path, const char* key) {
    throw DecodeError(QStringLiteral("No value for the required key \"%1\".").arg(memberPath(path, key)));
}

[[noreturn]] void mismatch(const QString& where, const char* expected) {
    throw DecodeError(QStringLiteral("Expected %1 at \"%2\".").arg(QString::fromUtf8(expected), where));
}
} // namespace

json parseObject(const QByteArray& body) {
    // The last argument turns parser exceptions off: bad input comes back as a discarded value and
    // is reported as a DecodeError instead.
    json parsed = json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    if (parsed.is_discarded())
        throw DecodeError(QStringLiteral("The data is not valid JSON."));
    if (!parsed.is_object())
        throw DecodeError(QStringLiteral("Expected a JSON object at the top level."));
    return parsed;
}

QString requiredString(const json& object, const char* key, const QString& path) {
    if (auto s = optionalString(object, key, path))
        return *s;
    // Reached only when the value is absent or null; a wrong type has already thrown in
    // optionalString.
    missing(path, key);
}

std::optional<QString> optionalString(const json& object, const char* key, const QString& path) {
    const json* value = member(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        mismatch(memberPath(path, key), "a string");
    return QString::fromStdString(value->get<std::string>());
}

qint64 requiredInteger(const json& object, const char* key, const QString& path) {
    const json* value = member(object, key);
    if (!value)
        missing(path, key);
    if (value->is_number_integer())
        return value->get<qint64>();
    // A whole number written with a fraction part still reads as that integer.
    if (value->is_number_float()) {
        // Range first: casting a double beyond the 64-bit range is undefined.
        const double d = value->get<double>();
        // The upper bound is exclusive because 2^63 itself is one more than qint64 can hold, while
        // -2^63 still fits. 12.0 reads as 12; 12.5 differs from its truncated value and is a
        // mismatch.
        if (d >= -0x1p63 && d < 0x1p63 && d == std::trunc(d))
            return static_cast<qint64>(d);
    }
    mismatch(memberPath(path, key), "an integer");
}

// Integers are accepted too: 3 reads as 3.0.
std::optional<double> optionalDouble(const json& object, const char* key, const QString& path) {
    const json* value = member(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_number())
        mismatch(memberPath(path, key), "a number");
    return value->get<double>();
}

// One element that is not a string fails the whole list, and the message names it by index. An
// empty array gives an empty list, not an absent one.
std::optional<QStringList> optionalStringArray(const json& object, const char* key, const QString& path) {
    const json* value = member(object, key);
    if (!value)
        return std::nullopt;
    const QString where = memberPath(path, key);
    if (!value->is_array())
        mismatch(where, "an array");
    QStringList list;
    for (size_t i = 0; i < value->size(); ++i) {
        const json& element = (*value)[i];
        if (!element.is_string())
            mismatch(elementPath(where, i), "a string");
        list.append(QString::fromStdString(element.get<std::string>()));
    }
    return list;
}

// Returns a reference into object, so a temporary must not be passed in.
const json& requiredArray(const json& object, const char* key, const QString& path) {
    if (const json* array = optionalArray(object, key, path))
        return *array;
    missing(path, key);
}

const json* optionalArray(const json& object, const char* key, const QString& path) {
    const json* value = member(object, key);
    if (value && !value->is_array())
        mismatch(memberPath(path, key), "an array");
    return value;
}

const json* optionalObject(const json& object, const char* key, const QString& path) {
    const json* value = member(object, key);
    if (value && !value->is_object())
        mismatch(memberPath(path, key), "an object");
    return value;
}

// index must be below the array's size: it is not checked here, and reading past the end is
// undefined.
const json& objectElement(const json& array, size_t index, const QString& arrayPath) {
    const json& element = array[index];
    if (!element.is_object())
        mismatch(elementPath(arrayPath, index), "an object");
    return element;
}

} // namespace searchjson

namespace searchurl {

// Also escapes the separators: a space becomes %20 and "&" becomes %26, so a value cannot split
// the query.
QByteArray encodeQueryValue(const QString& text) {
    return QUrl::toPercentEncoding(text);
}

// Returns an empty, invalid QUrl when the result lacks a scheme or a host, so callers have to test
// the result.
QUrl build(const QString& base, const QString& path, const QList<QPair<QString, QString>>& parameters) {
    QByteArray address = base.toUtf8();
    // Drops every trailing slash, so a base ending in "//" and the path "/v1" meet with a single
    // slash.
    while (address.endsWith('/'))
        address.chop(1);
    address += path.toUtf8();
    QByteArray query;
    // The pairs q = "a&b" and num = "5" become "q=a%26b&num=5", in the order given.
    for (const auto& [name, value] : parameters) {
        if (!query.isEmpty())
            query += '&';
        query += encodeQueryValue(name) + '=' + encodeQueryValue(value);
    }
    if (!parameters.isEmpty())
        address += '?' + query;
    // The address is already encoded, so it is parsed as such; otherwise the escapes made above
    // could be read differently.
    const QUrl url = QUrl::fromEncoded(address, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return QUrl();
    return url;
}

} // namespace searchurl
