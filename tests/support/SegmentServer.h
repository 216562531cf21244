#pragma once

// An HTTP server on 127.0.0.1 that writes each answer byte for byte in the TCP segments it is
// given: a segment marked `withClose` leaves together with the connection's FIN (corked, then the
// socket closed), as a server that ends a reply early can send its last data.
#include <QString>

#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

class SegmentServer {
public:
    struct Segment {
        std::string bytes;
        bool withClose = false;
    };
    // Given the request's head and body, the answer's segments.
    using Script = std::function<std::vector<Segment>(const std::string& head, const std::string& body)>;

    explicit SegmentServer(Script script) : m_script(std::move(script)) {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(m_listen, 16) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        if (::pipe2(m_stop, O_CLOEXEC) != 0)
            return;
        m_thread = std::thread([this] { serve(); });
    }
    ~SegmentServer() {
        if (m_thread.joinable()) {
            const char byte = 0;
            [[maybe_unused]] const ssize_t n = ::write(m_stop[1], &byte, 1);
            m_thread.join();
        }
        for (int fd : {m_listen, m_stop[0], m_stop[1]})
            if (fd >= 0)
                ::close(fd);
    }
    SegmentServer(const SegmentServer&) = delete;
    SegmentServer& operator=(const SegmentServer&) = delete;

    QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port) + path; }
    // The request lines ("POST /v1/... HTTP/1.1") in the order they came.
    std::vector<std::string> requests() const {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

    // The pieces of a chunked body, each as one chunk.
    static std::string chunked(const std::vector<std::string>& pieces, bool last) {
        std::string out;
        for (const std::string& piece : pieces) {
            char size[32];
            std::snprintf(size, sizeof(size), "%zx\r\n", piece.size());
            out += size + piece + "\r\n";
        }
        if (last)
            out += "0\r\n\r\n";
        return out;
    }

private:
    // Waits for the connection or the stop; false on the stop.
    bool readable(int fd) const {
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
        return ::poll(fds, 2, -1) > 0 && !(fds[1].revents & POLLIN);
    }

    void serve() {
        while (readable(m_listen)) {
            const int connection = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            const int on = 1;
            ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
            if (!answerAll(connection))
                return; // stopped
        }
    }

    // Answers the requests of one connection until it closes; false when the server stops.
    bool answerAll(int connection) {
        std::string in;
        for (;;) {
            std::size_t headEnd;
            while ((headEnd = in.find("\r\n\r\n")) == std::string::npos) {
                if (!readable(connection) || !take(connection, in)) {
                    ::close(connection);
                    return !stopped();
                }
            }
            const std::string head = in.substr(0, headEnd + 4);
            std::size_t length = 0;
            for (const char* name : {"\r\nContent-Length:", "\r\ncontent-length:"})
                if (const std::size_t at = head.find(name); at != std::string::npos)
                    length = std::stoul(head.substr(at + std::strlen(name)));
            while (in.size() < headEnd + 4 + length)
                if (!readable(connection) || !take(connection, in)) {
                    ::close(connection);
                    return !stopped();
                }
            const std::string body = in.substr(headEnd + 4, length);
            in.erase(0, headEnd + 4 + length);
            {
                std::lock_guard lock(m_mutex);
                m_requests.push_back(head.substr(0, head.find("\r\n")));
            }
            for (const Segment& segment : m_script(head, body)) {
                if (segment.withClose) {
                    const int on = 1;
                    ::setsockopt(connection, IPPROTO_TCP, TCP_CORK, &on, sizeof(on));
                    send(connection, segment.bytes);
                    ::close(connection); // the FIN rides on the corked data
                    return true;
                }
                send(connection, segment.bytes);
            }
        }
    }

    bool stopped() const {
        pollfd fd{m_stop[0], POLLIN, 0};
        return ::poll(&fd, 1, 0) > 0;
    }
    static bool take(int fd, std::string& in) {
        char buffer[16384];
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
            return false;
        in.append(buffer, std::size_t(n));
        return true;
    }
    static void send(int fd, const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += std::size_t(n);
        }
    }

    Script m_script;
    int m_listen = -1;
    int m_stop[2] = {-1, -1};
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
};

} // namespace testsupport
