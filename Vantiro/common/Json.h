#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <exception>
#include <optional>
#include <string>

// One JSON value as the assistant passes it around: member order is kept as read or built, so
// argument maps iterate in the order a provider sent them.
using JsonValue = nlohmann::ordered_json;

inline std::string utf8(const QString& text) {
    return text.toStdString();
}
inline QString qstr(const std::string& text) {
    return QString::fromStdString(text);
}
// The string inside a JSON string value (callers check is_string first).
inline QString qstr(const JsonValue& value) {
    return QString::fromStdString(value.get_ref<const std::string&>());
}

// A JSON text that cannot be parsed, or a value that cannot be written as JSON text. Kept apart
// from the decoding errors of the records: this is the parser's or the writer's own failure.
class JSONError : public std::exception {
public:
    enum class Kind { invalidJSON, notWritable };

    JSONError(Kind kind, QString detail);
    Kind kind() const { return m_kind; }
    // Short and fit to be spoken; the parser's position is in detail().
    QString message() const;
    QString detail() const { return m_detail; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    Kind m_kind;
    QString m_detail;
    QByteArray m_utf8;
};

// Parses a JSON text; throws JSONError(invalidJSON) on anything that is not one JSON value.
JsonValue parseJSON(const QByteArray& bytes);
// Compact JSON text; throws JSONError(notWritable) when the value cannot be written.
QByteArray writeJSON(const JsonValue& value);

namespace providers {

// What a record's JSON form failed on, with the path of member names that led there.
class DecodingError : public std::exception {
public:
    enum class Kind { typeMismatch, valueNotFound, keyNotFound, dataCorrupted };

    DecodingError(Kind kind, QStringList codingPath, QString debugDescription);
    Kind kind() const { return m_kind; }
    QStringList codingPath() const { return m_codingPath; }
    QString debugDescription() const { return m_debugDescription; }
    QString message() const;
    const char* what() const noexcept override { return m_utf8.constData(); }

    static DecodingError keyNotFound(const QStringList& path, const QString& key);
    static DecodingError typeMismatch(const QStringList& path, const QString& expected);

private:
    Kind m_kind;
    QStringList m_codingPath;
    QString m_debugDescription;
    QByteArray m_utf8;
};

} // namespace providers

class EncodingError : public std::exception {
public:
    EncodingError(QString value, QStringList codingPath, QString debugDescription);
    QString value() const { return m_value; }
    QStringList codingPath() const { return m_codingPath; }
    QString debugDescription() const { return m_debugDescription; }
    QString message() const;
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_value;
    QStringList m_codingPath;
    QString m_debugDescription;
    QByteArray m_utf8;
};

// g++ 14 takes a returned reference for one into a temporary argument (the path `{}`); these
// return one into the object the caller holds. Where the compiler has the attribute, it says so.
#if defined(__has_cpp_attribute)
#if __has_cpp_attribute(gnu::no_dangling)
#define VANTIRO_NO_DANGLING [[gnu::no_dangling]]
#endif
#endif
#ifndef VANTIRO_NO_DANGLING
#define VANTIRO_NO_DANGLING
#endif

// Helpers for the records' readers: the member, checked for kind, or the matching providers::DecodingError.
namespace jsonread {
VANTIRO_NO_DANGLING const JsonValue& required(const JsonValue& object, const char* key, const QStringList& path);
QString requiredString(const JsonValue& object, const char* key, const QStringList& path);
// Missing or null gives none; another kind throws.
std::optional<QString> optionalString(const JsonValue& object, const char* key, const QStringList& path);
void expectObject(const JsonValue& value, const QStringList& path);
} // namespace jsonread
