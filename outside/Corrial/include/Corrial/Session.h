#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>

namespace Corrial {

struct SessionRequest {
    QByteArray method;
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    std::chrono::milliseconds timeout{0};
};

struct SessionResponse {
    int status = 0;
    QByteArray body;
};

// The transport under a service. Every HTTP status is an answer; a transport failure throws the
// transport's own error, which the service passes on unchanged.
class Session {
public:
    virtual ~Session() = default;
    virtual QCoro::Task<SessionResponse> send(SessionRequest request) = 0;
};

} // namespace Corrial
