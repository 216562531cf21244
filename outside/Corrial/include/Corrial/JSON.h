#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <exception>
#include <optional>

namespace Corrial {

// A reply body that does not read as the record asked for. The message names the key, never a value.
class DecodingError : public std::exception {
public:
    enum class Kind { keyNotFound, valueNotFound, typeMismatch, dataCorrupted };

    DecodingError(Kind kind, QString key, QString message);
    Kind kind() const { return m_kind; }
    QString key() const { return m_key; }
    QString message() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    Kind m_kind;
    QString m_key;
    QString m_message;
    QByteArray m_utf8;
};

// Reading and writing the fields of JSON records. Dates are ISO 8601 instants: read with or without
// fractions of a second and with "Z" or an offset, written in UTC with milliseconds.
namespace JSON {
using Value = nlohmann::json;

Value parse(const QByteArray& body);
const Value& object(const Value& value, const char* what = "the reply");

QString string(const Value& object, const char* key);
std::optional<QString> optionalString(const Value& object, const char* key);
qint64 int64(const Value& object, const char* key);
QDateTime date(const Value& object, const char* key);
const Value& nested(const Value& object, const char* key);

std::optional<QDateTime> parseDate(const QString& text);
QString encodeDate(const QDateTime& date);
} // namespace JSON

} // namespace Corrial
