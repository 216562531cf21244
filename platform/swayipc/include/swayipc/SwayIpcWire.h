#pragma once

// sway's IPC messages on its socket: connecting, one message written, one read, each within a
// deadline. Header only and without state, so that the hotkeys library and the platform layer,
// which link nothing of each other, share one reader.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace SwayIpcWire {

inline constexpr char magic[] = {'i', '3', '-', 'i', 'p', 'c'};
// The magic, then the payload's length and the message's type, each 32 bits in native order.
inline constexpr std::size_t headerSize = sizeof magic + 8;

enum Type : std::uint32_t {
    runCommand = 0,
    subscribe = 2,
    getTree = 4,
    getVersion = 7,
    workspaceEvent = 0x80000000,
    bindingEvent = 0x80000005,
};

struct Message {
    std::uint32_t type = 0;
    QByteArray payload;
};

// Waits until `fd` is ready for `events`; false once the deadline passed or the wait failed.
inline bool waitFor(int fd, short events, const QDeadlineTimer& deadline) {
    for (;;) {
        const qint64 left = deadline.remainingTime();
        if (left == 0)
            return false;
        pollfd p{fd, events, 0};
        const int ready = ::poll(&p, 1, left < 0 ? -1 : static_cast<int>(std::min<qint64>(left, INT32_MAX)));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

// A non-blocking connection to the socket at `path`, or -1. sway accepts at once; a socket whose
// queue is full counts as not answering.
inline int connectTo(const QString& path) {
    const QByteArray name = path.toLocal8Bit();
    sockaddr_un address{};
    if (name.isEmpty() || static_cast<std::size_t>(name.size()) >= sizeof address.sun_path)
        return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline bool writeMessage(int fd, std::uint32_t type, const QByteArray& payload, const QDeadlineTimer& deadline) {
    QByteArray message(magic, sizeof magic);
    const std::uint32_t header[2] = {static_cast<std::uint32_t>(payload.size()), type};
    message.append(reinterpret_cast<const char*>(header), sizeof header);
    message.append(payload);
    qsizetype done = 0;
    while (done < message.size()) {
        if (!waitFor(fd, POLLOUT, deadline))
            return false;
        const ssize_t sent =
            ::send(fd, message.constData() + done, static_cast<std::size_t>(message.size() - done), MSG_NOSIGNAL);
        if (sent < 0 && errno != EINTR && errno != EAGAIN)
            return false;
        if (sent > 0)
            done += sent;
    }
    return true;
}

inline bool readExactly(int fd, char* into, std::size_t size, const QDeadlineTimer& deadline) {
    std::size_t done = 0;
    while (done < size) {
        if (!waitFor(fd, POLLIN, deadline))
            return false;
        const ssize_t got = ::read(fd, into + done, size - done);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
            return false;
        if (got > 0)
            done += static_cast<std::size_t>(got);
    }
    return true;
}

// One whole message; none when the bytes are not sway's or do not all come in time.
inline std::optional<Message> readMessage(int fd, const QDeadlineTimer& deadline) {
    char header[headerSize];
    if (!readExactly(fd, header, headerSize, deadline) || std::memcmp(header, magic, sizeof magic) != 0)
        return std::nullopt;
    std::uint32_t length = 0;
    Message message;
    std::memcpy(&length, header + sizeof magic, sizeof length);
    std::memcpy(&message.type, header + sizeof magic + 4, sizeof message.type);
    // No reply of sway's comes near this; a larger length means the stream is not what we think.
    constexpr std::uint32_t lengthLimit = 64u << 20;
    if (length > lengthLimit)
        return std::nullopt;
    message.payload = QByteArray(static_cast<qsizetype>(length), Qt::Uninitialized);
    if (!readExactly(fd, message.payload.data(), length, deadline))
        return std::nullopt;
    return message;
}

// A request on a connection of its own and the payload of its reply, all within `limit`.
inline std::optional<QByteArray> request(const QString& path, std::uint32_t type, const QByteArray& payload,
                                         std::chrono::milliseconds limit) {
    const int fd = connectTo(path);
    if (fd < 0)
        return std::nullopt;
    const QDeadlineTimer deadline(limit);
    std::optional<QByteArray> reply;
    if (writeMessage(fd, type, payload, deadline))
        if (std::optional<Message> message = readMessage(fd, deadline))
            reply = std::move(message->payload);
    ::close(fd);
    return reply;
}

} // namespace SwayIpcWire
