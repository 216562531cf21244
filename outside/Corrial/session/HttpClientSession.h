#pragma once

#include "Corrial/Session.h"

class HttpClient;

namespace Corrial {

// A session over the application's HttpClient; its HttpError passes through unchanged.
class HttpClientSession final : public Session {
public:
    explicit HttpClientSession(HttpClient& client);
    QCoro::Task<SessionResponse> send(SessionRequest request) override;

private:
    HttpClient& m_client;
};

} // namespace Corrial
