/*
 * Converts between bytes and JsonValue and reads checked members out of parsed objects, reporting
 * failures through its own exception classes. parseJSON and writeJSON catch the library's
 * exceptions and throw JSONError instead, so callers need not handle nlohmann's types. The
 * jsonread functions take the path of the object being read and append the name of a failing
 * member, which lets the final message say where in the document the problem lies.
 */
#include "common/Json.h"

JSONError::JSONError(Kind kind, QString detail) : m_kind(kind), m_detail(std::move(detail)) {
    // what() hands out a pointer that has to stay valid as long as the exception, so the text is
    // encoded once and kept. message() reads m_kind, which is already initialised when this body
    // runs.
    m_utf8 = message().toUtf8();
}

QString JSONError::message() const {
    switch (m_kind) {
    case Kind::invalidJSON:
        return QStringLiteral("The data couldn't be read because it isn't valid JSON.");
    case Kind::notWritable:
        return QStringLiteral("The data couldn't be written as JSON.");
    }
    return {};
}

JsonValue parseJSON(const QByteArray& bytes) {
    try {
        return JsonValue::parse(bytes.constBegin(), bytes.constEnd());
    } catch (const nlohmann::json::exception& e) {
        throw JSONError(JSONError::Kind::invalidJSON, QString::fromUtf8(e.what()));
    }
}

QByteArray writeJSON(const JsonValue& value) {
    try {
        // An indent of -1 gives a single line. The strict handler throws on a string that is not
        // valid UTF-8 instead of replacing bytes, and the catch below turns that into notWritable.
        const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
        return QByteArray(text.data(), qsizetype(text.size()));
    } catch (const nlohmann::json::exception& e) {
        throw JSONError(JSONError::Kind::notWritable, QString::fromUtf8(e.what()));
    }
}

namespace {
QString pathText(const QStringList& path) {
    // The path {"user", "name"} reads as user.name.
    return path.isEmpty() ? QStringLiteral("(top level)") : path.join('.');
}
} // namespace

providers::DecodingError::DecodingError(Kind kind, QStringList codingPath, QString debugDescription)
    : m_kind(kind), m_codingPath(std::move(codingPath)), m_debugDescription(std::move(debugDescription)) {
    m_utf8 = message().toUtf8();
}

QString providers::DecodingError::message() const {
    QString kind;
    switch (m_kind) {
    case Kind::typeMismatch:
        kind = QStringLiteral("Type mismatch");
        break;
    case Kind::valueNotFound:
        kind = QStringLiteral("Value not found");
        break;
    case Kind::keyNotFound:
        kind = QStringLiteral("Key not found");
        break;
    case Kind::dataCorrupted:
        kind = QStringLiteral("Data corrupted");
        break;
    }
    return kind + QStringLiteral(" at ") + pathText(m_codingPath) + QStringLiteral(": ") + m_debugDescription;
}

providers::DecodingError providers::DecodingError::keyNotFound(const QStringList& path, const QString& key) {
    // The path passed in is the parent's, so the missing key is appended. Path {"user"} and key
    // "name" give "Key not found at user.name: No value associated with key "name"."
    return {Kind::keyNotFound, path + QStringList{key},
            QStringLiteral("No value associated with key \"%1\".").arg(key)};
}

providers::DecodingError providers::DecodingError::typeMismatch(const QStringList& path, const QString& expected) {
    return {Kind::typeMismatch, path, QStringLiteral("Expected to decode %1.").arg(expected)};
}

EncodingError::EncodingError(QString value, QStringList codingPath, QString debugDescription)
    : m_value(std::move(value)), m_codingPath(std::move(codingPath)), m_debugDescription(std::move(debugDescription)) {
    m_utf8 = message().toUtf8();
}

QString EncodingError::message() const {
    return QStringLiteral("Invalid value ") + m_value + QStringLiteral(" at ") + pathText(m_codingPath) +
           QStringLiteral(": ") + m_debugDescription;
}

namespace jsonread {

void expectObject(const JsonValue& value, const QStringList& path) {
    if (!value.is_object())
        throw providers::DecodingError::typeMismatch(path, QStringLiteral("an object"));
}

// Checks in order that the parent is an object, that the key exists and that the value is not
// null. The result refers into object, so it is valid only while object lives and the member stays
// in place.
const JsonValue& required(const JsonValue& object, const char* key, const QStringList& path) {
    expectObject(object, path);
    const auto it = object.find(key);
    if (it == object.end())
        throw providers::DecodingError::keyNotFound(path, QString::fromUtf8(key));
    if (it->is_null())
        throw providers::DecodingError(providers::DecodingError::Kind::valueNotFound,
                                       path + QStringList{QString::fromUtf8(key)},
                                       QStringLiteral("Found a null value."));
    return *it;
}

QString requiredString(const JsonValue& object, const char* key, const QStringList& path) {
    const JsonValue& value = required(object, key, path);
    if (!value.is_string())
        throw providers::DecodingError::typeMismatch(path + QStringList{QString::fromUtf8(key)},
                                                     QStringLiteral("a string"));
    return qstr(value);
}

std::optional<QString> optionalString(const JsonValue& object, const char* key, const QStringList& path) {
    expectObject(object, path);
    const auto it = object.find(key);
    // An empty string counts as present and comes back as an empty QString, not as none.
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw providers::DecodingError::typeMismatch(path + QStringList{QString::fromUtf8(key)},
                                                     QStringLiteral("a string"));
    return qstr(*it);
}

} // namespace jsonread
