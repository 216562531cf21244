/*
 * Runs an httplib server on a background thread and turns each HTTP request into a
 * RecordedRequest, which answer() logs and matches with a CannedReply; the handler lambda then
 * sends that reply whole or piece by piece. Requests are served on the server's threads while the
 * test calls the setters and getters, so the log, the queue, the handler and the default reply are
 * touched only under m_mutex. The same mutex guards m_stopped, which the destructor sets to wake
 * replies still waiting in hold().
 */
#include "LoopbackServer.h"

#include <QHostAddress>
#include <QTcpServer>
#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace testsupport {

namespace {
// The size check comes first because std::equal reads as many characters from b as a has. The
// casts keep bytes above 127 from reaching std::tolower as negative values, which is undefined.
bool equalsNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Keeps order and duplicates. For "/a?x=1&&y" the parts are "x=1", an empty one that is skipped,
// and "y", giving (x, 1) and (y, empty).
std::vector<std::pair<std::string, std::string>> orderedQuery(const std::string& target) {
    std::vector<std::pair<std::string, std::string>> out;
    const auto q = target.find('?');
    if (q == std::string::npos)
        return out;
    const std::string query = target.substr(q + 1);
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        const std::string part = query.substr(start, end - start);
        if (!part.empty()) {
            const auto eq = part.find('=');
            // Without '=', eq is npos and substr takes the whole part as the key.
            const std::string key = part.substr(0, eq);
            const std::string value = eq == std::string::npos ? "" : part.substr(eq + 1);
            // '+' is a space only in form encoding; decode_url with false keeps it, so a
            // literal '+' sent unencoded stays visible to the test.
            out.emplace_back(httplib::detail::decode_url(key, false), httplib::detail::decode_url(value, false));
        }
        start = end + 1;
    }
    return out;
}
} // namespace

std::string RecordedRequest::header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
        if (equalsNoCase(k, name))
            return v;
    }
    return {};
}

bool RecordedRequest::hasHeader(const std::string& name) const {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return equalsNoCase(h.first, name); });
}

LoopbackServer::LoopbackServer(std::string host)
    : m_server(std::make_unique<httplib::Server>()), m_host(std::move(host)) {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
        RecordedRequest rec;
        rec.method = req.method;
        rec.path = req.path;
        rec.target = req.target;
        rec.query = orderedQuery(req.target);
        for (const auto& [k, v] : req.headers)
            rec.headers.emplace_back(k, v);
        rec.body = req.body;
        // The request is logged before the delay, so a test can already see it while its reply is
        // held back.
        const CannedReply reply = answer(rec);
        if (reply.delay.count() > 0)
            hold(reply.delay);
        res.status = reply.status;
        for (const auto& [k, v] : reply.headers)
            res.set_header(k, v);
        if (reply.pieces.empty()) {
            res.set_content(reply.body, reply.contentType);
            return;
        }
        // The provider runs after this lambda has returned and `reply` is gone, so it shares
        // ownership of the pieces and carries its own copies of the pause, the cut flag and the
        // position.
        auto pieces = std::make_shared<std::vector<std::string>>(reply.pieces);
        res.set_chunked_content_provider(reply.contentType,
                                         [this, pieces, pause = reply.piecePause, cut = reply.cutAfterPieces,
                                          next = size_t(0)](size_t, httplib::DataSink& sink) mutable {
                                             // Three pieces with a 100 ms pause go out at about 0,
                                             // 100 and 200 ms.
                                             if (next > 0 && pause.count() > 0)
                                                 hold(pause);
                                             const std::string& piece = (*pieces)[next++];
                                             if (!sink.write(piece.data(), piece.size()))
                                                 return false;
                                             if (next < pieces->size())
                                                 return true;
                                             // Giving up without the final chunk cuts the body off.
                                             if (cut)
                                                 return false;
                                             sink.done();
                                             return true;
                                         });
    };
    const std::string any = R"(/.*)";
    m_server->Get(any, handle);
    m_server->Post(any, handle);
    m_server->Put(any, handle);
    m_server->Patch(any, handle);
    m_server->Delete(any, handle);
    m_server->Options(any, handle);
    // One request per connection: a client keeping its connection alive would hold up stop().
    m_server->set_keep_alive_max_count(1);
    // Binding happens before the thread starts, so the port is known to the caller and a failed
    // bind throws with no thread left to join.
    m_port = m_server->bind_to_any_port(m_host);
    if (m_port <= 0)
        throw std::runtime_error("loopback server could not bind");
    m_thread = std::thread([this] {
        m_server->listen_after_bind();
        m_listenReturned = true;
    });
    // stop() does nothing until the server runs: a server destroyed at once would never stop.
    while (!m_server->is_running() && !m_listenReturned)
        std::this_thread::yield();
}

// The flag is set under the lock so that a hold() about to sleep cannot miss the wake-up. Held
// replies are released before the join, which would otherwise last until their delays ran out.
LoopbackServer::~LoopbackServer() {
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    m_stopping.notify_all();
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

void LoopbackServer::hold(std::chrono::milliseconds duration) {
    std::unique_lock lock(m_mutex);
    // Waiting releases the mutex, so other requests are still recorded and answered meanwhile.
    // Once m_stopped is set, later calls return at once.
    m_stopping.wait_for(lock, duration, [this] { return m_stopped; });
}

QString LoopbackServer::baseUrl() const {
    return QStringLiteral("http://%1:%2").arg(QString::fromStdString(m_host)).arg(m_port);
}

void LoopbackServer::setDefaultReply(CannedReply reply) {
    std::lock_guard lock(m_mutex);
    m_default = std::move(reply);
}

void LoopbackServer::enqueue(CannedReply reply) {
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(reply));
}

void LoopbackServer::setHandler(std::function<CannedReply(const RecordedRequest&)> handler) {
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

// Logging and taking from the queue share one lock, so concurrent requests get queued replies in
// the order they were logged. With one queued reply and a handler set, the first request gets the
// queued reply and the second goes to the handler.
CannedReply LoopbackServer::answer(const RecordedRequest& request) {
    std::function<CannedReply(const RecordedRequest&)> handler;
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
        if (!m_queue.empty()) {
            CannedReply r = std::move(m_queue.front());
            m_queue.pop_front();
            return r;
        }
        if (!m_handler)
            return m_default;
        // Called on a copy after unlocking, so a handler may itself use requests() or enqueue()
        // without deadlocking on m_mutex.
        handler = m_handler;
    }
    return handler(request);
}

// Returns a copy, which the caller can walk through while more requests arrive.
std::vector<RecordedRequest> LoopbackServer::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

RecordedRequest LoopbackServer::lastRequest() const {
    std::lock_guard lock(m_mutex);
    return m_requests.empty() ? RecordedRequest{} : m_requests.back();
}

size_t LoopbackServer::requestCount() const {
    std::lock_guard lock(m_mutex);
    return m_requests.size();
}

QString refusedAddress() {
    QTcpServer probe;
    // Port 0 lets the system pick a free port; it has to be read before close(), after which
    // serverPort() gives 0.
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

} // namespace testsupport
