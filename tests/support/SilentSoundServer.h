#pragma once

#include <QString>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace testsupport {

// A listening socket that nobody accepts on: the kernel completes the client's connection, and
// what the client sends is never answered.
class SilentSoundServer {
public:
    explicit SilentSoundServer(const QString& path) : m_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = path.toLocal8Bit();
        if (m_fd < 0 || name.size() >= qsizetype(sizeof address.sun_path))
            return;
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        m_listening =
            ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && ::listen(m_fd, 16) == 0;
    }
    ~SilentSoundServer() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    SilentSoundServer(const SilentSoundServer&) = delete;
    SilentSoundServer& operator=(const SilentSoundServer&) = delete;
    bool listening() const { return m_listening; }
    // Whether a client has connected (its connection waits in the backlog, never accepted).
    bool connectionWaiting() const {
        pollfd fd{m_fd, POLLIN, 0};
        return m_fd >= 0 && ::poll(&fd, 1, 0) == 1 && (fd.revents & POLLIN) != 0;
    }

private:
    int m_fd;
    bool m_listening = false;
};

} // namespace testsupport
