#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace testsupport {

struct RecordedRequest {
    std::string method;
    std::string path;                                       // decoded path without the query
    std::string target;                                     // the request target exactly as sent (path and raw query)
    std::vector<std::pair<std::string, std::string>> query; // decoded, in the order sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // First header of that name, compared without case; empty when absent.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
};

struct CannedReply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};
    // When not empty, the body goes out chunked instead: these pieces, in order, with `piecePause`
    // before each one after the first; `body` is then ignored.
    std::vector<std::string> pieces;
    std::chrono::milliseconds piecePause{0};
    // With pieces: the connection closes after the last piece, before the end of the body.
    bool cutAfterPieces = false;
};

// An HTTP server on a loopback address (127.0.0.1 unless told another, such as 127.0.0.2 for a
// second host) at a free port, run on its own thread for the life of the object. It records every
// request and answers from the queued replies, then from the handler, then with the default reply.
class LoopbackServer {
public:
    explicit LoopbackServer(std::string host = "127.0.0.1");
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return m_port; }
    QString baseUrl() const; // "http://<host>:<port>"
    QString url(const QString& path) const { return baseUrl() + path; }

    void setDefaultReply(CannedReply reply);
    void enqueue(CannedReply reply);
    void setHandler(std::function<CannedReply(const RecordedRequest&)> handler);

    std::vector<RecordedRequest> requests() const;
    RecordedRequest lastRequest() const;
    size_t requestCount() const;

private:
    CannedReply answer(const RecordedRequest& request);
    // Waits out a reply's delay or pause, cut short once the server stops: a test that ends
    // before a held reply is due does not wait for it.
    void hold(std::chrono::milliseconds duration);

    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    std::atomic<bool> m_listenReturned{false};
    std::string m_host;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::vector<RecordedRequest> m_requests;
    std::deque<CannedReply> m_queue;
    std::function<CannedReply(const RecordedRequest&)> m_handler;
    CannedReply m_default{404, R"({"error":"no reply configured"})"};
    std::condition_variable m_stopping;
    bool m_stopped = false; // under m_mutex
};

// The base URL of a loopback port on which nothing listens: connections to it are refused.
QString refusedAddress();

} // namespace testsupport
