/*
 * Builds the error texts and the transport request that the APIService template needs, none of
 * which depends on the type of the route.
 */
#include "Corrial/APIService.h"

namespace Corrial {

// The bytes come from m_message because the parameter has already been moved from; this relies on
// m_message being declared before m_utf8.
APIServiceError::APIServiceError(Kind kind, int status, QString message)
    : m_kind(kind), m_status(status), m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}

namespace detail {

QString responseMessage(int status) {
    return QStringLiteral("The service answered with HTTP status %1.").arg(status);
}

namespace {
void setHeader(QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& name, const QByteArray& value) {
    for (auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            header.second = value;
            return;
        }
    }
    // Reached only when no name matched in any letter case, so a route's "accept" replaces the
    // default Accept instead of adding a second one.
    headers.append({name, value});
}
} // namespace

SessionRequest makeRequest(const QUrl& url, HTTPMethod method, const std::optional<Parameters>& parameters,
                           const std::optional<Headers>& headers, std::chrono::milliseconds timeout) {
    SessionRequest request;
    request.method = verb(method);
    request.url = url;
    request.timeout = timeout;
    // The defaults go in before the route's headers, which can then override them.
    request.headers.append(qMakePair(QByteArray("Accept"), QByteArray("application/json")));
    if (parameters) {
        request.body = QByteArray::fromStdString(parameters->dump());
        request.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    }
    if (headers) {
        for (const auto& [name, value] : *headers)
            setHeader(request.headers, name.toUtf8(), value.toUtf8());
    }
    return request;
}

} // namespace detail
} // namespace Corrial
