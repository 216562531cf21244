/*
 * Carries a session request over the application's HttpClient by copying it field by field into
 * the client's request type, then reduces the reply to its status and body.
 */
#include "HttpClientSession.h"

#include "platform/HttpClient.h"

namespace Corrial {

HttpClientSession::HttpClientSession(HttpClient& client) : m_client(client) {}

QCoro::Task<SessionResponse> HttpClientSession::send(SessionRequest request) {
    HttpRequest http;
    http.method = request.method;
    http.url = request.url;
    http.headers = request.headers;
    http.body = request.body;
    http.timeout = request.timeout;
    const HttpResponse response = co_await m_client.send(std::move(http));
    co_return SessionResponse{response.status, response.body};
}

} // namespace Corrial
