#include "linux/SwayIpc.h"

#include <QDeadlineTimer>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
constexpr char magic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr size_t headerSize = sizeof magic + 8;

bool waitFor(int fd, short events, const QDeadlineTimer& deadline) {
    for (;;) {
        const qint64 left = deadline.remainingTime();
        if (left == 0)
            return false;
        pollfd p{fd, events, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

bool readAll(int fd, char* into, size_t size, const QDeadlineTimer& deadline) {
    size_t done = 0;
    while (done < size) {
        if (!waitFor(fd, POLLIN, deadline))
            return false;
        const ssize_t got = ::read(fd, into + done, size - done);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
            return false;
        if (got > 0)
            done += static_cast<size_t>(got);
    }
    return true;
}

bool writeAll(int fd, const QByteArray& bytes, const QDeadlineTimer& deadline) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        if (!waitFor(fd, POLLOUT, deadline))
            return false;
        const ssize_t sent =
            ::send(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done), MSG_NOSIGNAL);
        if (sent < 0 && errno != EINTR && errno != EAGAIN)
            return false;
        if (sent > 0)
            done += sent;
    }
    return true;
}
} // namespace

QString SwayIpc::socketPath() {
    return qEnvironmentVariable("SWAYSOCK");
}

bool SwayIpc::available() {
    return !socketPath().isEmpty() && request(getVersion, {}).has_value();
}

std::optional<QByteArray> SwayIpc::request(Type type, const QByteArray& payload, std::chrono::milliseconds limit) {
    const QByteArray path = socketPath().toLocal8Bit();
    sockaddr_un address{};
    if (path.isEmpty() || static_cast<size_t>(path.size()) >= sizeof address.sun_path)
        return std::nullopt;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return std::nullopt;
    const QDeadlineTimer deadline(limit);
    std::optional<QByteArray> reply;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 || errno == EINPROGRESS ||
        errno == EAGAIN) {
        QByteArray message(magic, sizeof magic);
        const std::uint32_t header[2] = {static_cast<std::uint32_t>(payload.size()), type};
        message.append(reinterpret_cast<const char*>(header), sizeof header);
        message.append(payload);
        char answer[headerSize];
        if (writeAll(fd, message, deadline) && readAll(fd, answer, headerSize, deadline) &&
            std::memcmp(answer, magic, sizeof magic) == 0) {
            std::uint32_t length = 0;
            std::memcpy(&length, answer + sizeof magic, sizeof length);
            QByteArray body(static_cast<qsizetype>(length), Qt::Uninitialized);
            if (readAll(fd, body.data(), length, deadline))
                reply = body;
        }
    }
    ::close(fd);
    return reply;
}
