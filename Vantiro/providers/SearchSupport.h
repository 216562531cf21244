#pragma once

#include "common/Json.h"
#include "platform/HttpClient.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <exception>
#include <optional>

// What the three web-search clients share: the base of their errors, strict reading of their
// replies, and building addresses whose query values reach the service exactly as given.

// The error of one search client. Each client has its own subclass with its own cases; the turn
// only needs the message.
class SearchClientError : public std::exception {
public:
    explicit SearchClientError(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    QString message() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

namespace searchjson {

// A reply that does not have the shape the client expects. `description()` says what and where.
class DecodeError : public std::exception {
public:
    explicit DecodeError(QString description) : m_description(std::move(description)), m_utf8(m_description.toUtf8()) {}
    QString description() const { return m_description; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_description;
    QByteArray m_utf8;
};

// Parses the body; it must be one JSON object.
nlohmann::json parseObject(const QByteArray& body);

// VANTIRO_NO_DANGLING (common/Json.h): the references these return are into `object` or `array`.

// Members of an object. A missing member and a null one are the same: absent. `path` names the
// object in error texts ("" for the top level, "results[0]" for an element).
QString requiredString(const nlohmann::json& object, const char* key, const QString& path);
std::optional<QString> optionalString(const nlohmann::json& object, const char* key, const QString& path);
qint64 requiredInteger(const nlohmann::json& object, const char* key, const QString& path);
std::optional<double> optionalDouble(const nlohmann::json& object, const char* key, const QString& path);
std::optional<QStringList> optionalStringArray(const nlohmann::json& object, const char* key, const QString& path);
VANTIRO_NO_DANGLING const nlohmann::json& requiredArray(const nlohmann::json& object, const char* key,
                                                        const QString& path);
const nlohmann::json* optionalArray(const nlohmann::json& object, const char* key, const QString& path);
const nlohmann::json* optionalObject(const nlohmann::json& object, const char* key, const QString& path);
// An array element that must be an object.
VANTIRO_NO_DANGLING const nlohmann::json& objectElement(const nlohmann::json& array, size_t index,
                                                        const QString& arrayPath);

QString memberPath(const QString& path, const char* key);
QString elementPath(const QString& arrayPath, size_t index);

// What every client makes of the service's answer: a reply without an HTTP status is
// `invalidResponse`, any status but 200 (other 2xx included) is `httpError` without reading the
// body, and a 200 body is decoded or fails as `decodingError`.
template <typename Response, typename ClientError> Response decodeReply(const HttpResponse& reply) {
    if (reply.status < 100)
        throw ClientError::invalidResponse();
    if (reply.status != 200)
        throw ClientError::httpError(reply.status);
    try {
        return Response::decode(reply.body);
    } catch (const DecodeError& e) {
        throw ClientError::decodingError(e.description());
    }
}

} // namespace searchjson

namespace searchurl {

// Percent-encodes a query name or value: everything outside the unreserved characters is
// escaped, "+", "&", "=", "#" and the space included.
QByteArray encodeQueryValue(const QString& text);

// The address base + path + "?" + the parameters, each name and value encoded as above. An
// invalid result (no scheme or host) comes back as an invalid QUrl.
QUrl build(const QString& base, const QString& path, const QList<QPair<QString, QString>>& parameters);

} // namespace searchurl
