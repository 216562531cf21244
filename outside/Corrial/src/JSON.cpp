/*
 * Parses reply bodies and reads typed fields out of them, throwing a DecodingError for whatever
 * does not fit. A record takes its document from parse() and reads its fields through the
 * accessors; those for mandatory fields share required(), which deals with missing and null keys
 * before the type is checked. Dates are text in JSON, so date() adds a pass through parseDate().
 */
#include "Corrial/JSON.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <limits>

namespace Corrial {

DecodingError::DecodingError(Kind kind, QString key, QString message)
    : m_kind(kind), m_key(std::move(key)), m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}

namespace JSON {

namespace {
DecodingError mismatch(const char* key, const char* expected) {
    return DecodingError(DecodingError::Kind::typeMismatch, QString::fromUtf8(key),
                         QStringLiteral("The reply could not be read: \"%1\" is not %2.")
                             .arg(QString::fromUtf8(key), QString::fromUtf8(expected)));
}

// The result refers into the object passed in and must not outlive it. A value that is not an
// object has no keys to find, so it is reported as a missing key.
const Value& required(const Value& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end())
        throw DecodingError(
            DecodingError::Kind::keyNotFound, QString::fromUtf8(key),
            QStringLiteral("The reply could not be read: \"%1\" is missing.").arg(QString::fromUtf8(key)));
    if (it->is_null())
        throw DecodingError(DecodingError::Kind::valueNotFound, QString::fromUtf8(key),
                            QStringLiteral("The reply could not be read: \"%1\" is null.").arg(QString::fromUtf8(key)));
    return *it;
}
} // namespace

Value parse(const QByteArray& body) {
    // With exceptions turned off, a syntax error yields a discarded value, so callers meet a
    // DecodingError and not the library's own exception.
    Value value = Value::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded())
        throw DecodingError(DecodingError::Kind::dataCorrupted, {},
                            QStringLiteral("The reply could not be read: it is not valid JSON."));
    return value;
}

// Returns the same reference it was given, so it can wrap an argument; the second parameter takes
// the place of the key in the error.
const Value& object(const Value& value, const char* what) {
    if (!value.is_object())
        throw mismatch(what, "an object");
    return value;
}

QString string(const Value& object, const char* key) {
    const Value& value = required(object, key);
    if (!value.is_string())
        throw mismatch(key, "a string");
    return QString::fromStdString(value.get<std::string>());
}

// A missing key and a null both give nothing, but a value of another type still throws.
std::optional<QString> optionalString(const Value& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw mismatch(key, "a string");
    return QString::fromStdString(it->get<std::string>());
}

qint64 int64(const Value& object, const char* key) {
    const Value& value = required(object, key);
    // The parser stores whole numbers without a minus sign as unsigned. 9223372036854775808 is one
    // above the qint64 maximum and is refused here, where the cast alone would make it negative.
    // Negative numbers take the signed path below, and 1.0 is refused there as a float.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            throw mismatch(key, "a whole number of 64 bits");
        return static_cast<qint64>(n);
    }
    if (!value.is_number_integer())
        throw mismatch(key, "a whole number of 64 bits");
    return value.get<qint64>();
}

QDateTime date(const Value& object, const char* key) {
    const Value& value = required(object, key);
    if (!value.is_string())
        throw mismatch(key, "an ISO 8601 date");
    const std::optional<QDateTime> parsed = parseDate(QString::fromStdString(value.get<std::string>()));
    if (!parsed)
        throw mismatch(key, "an ISO 8601 date");
    return *parsed;
}

const Value& nested(const Value& object, const char* key) {
    const Value& value = required(object, key);
    if (!value.is_object())
        throw mismatch(key, "an object");
    return value;
}

std::optional<QDateTime> parseDate(const QString& text) {
    // Seconds and a zone are required, since a time without a zone is no definite instant. The
    // offset may be written "+02:00" or "+0200".
    static const QRegularExpression form(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(?:([Zz])|([+-])(\d{2}):?(\d{2}))$)"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate day(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // Fractions beyond milliseconds are cut off: QDateTime keeps no finer time.
    const int millis = m.captured(7).isEmpty() ? 0 : m.captured(7).left(3).leftJustified(3, QLatin1Char('0')).toInt();
    // A seconds value of 60 makes the QTime invalid, so a leap second is refused rather than
    // rolled over.
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), millis);
    if (!day.isValid() || !time.isValid())
        return std::nullopt;
    int offset = 0;
    // Group 8 is the "Z". Without it, "-05:30" gives (5 * 60 + 30) * 60 * -1, or -19800 seconds.
    if (m.captured(8).isEmpty()) {
        const int hours = m.captured(10).toInt(), minutes = m.captured(11).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offset = (hours * 60 + minutes) * 60 * (m.captured(9) == QLatin1String("-") ? -1 : 1);
    }
    const QDateTime result(day, time, QTimeZone(offset));
    // An offset can pass the limits above and still be more than QTimeZone supports, which leaves
    // the result invalid.
    if (!result.isValid())
        return std::nullopt;
    return result.toUTC();
}

QString encodeDate(const QDateTime& date) {
    // The conversion to UTC has to come first, because the "Z" is appended as plain text.
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")) + QLatin1Char('Z');
}

} // namespace JSON
} // namespace Corrial
