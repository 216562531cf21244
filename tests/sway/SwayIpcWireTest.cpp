// sway's IPC framing as both the hotkeys and the platform layer read it, against peers of the
// test's own on real sockets: one that answers byte by byte, one that sends what is not sway's,
// one that claims a huge payload, one that stops half-way.
#include <swayipc/SwayIpcWire.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

using namespace std::chrono_literals;

namespace {

QByteArray header(std::uint32_t length, std::uint32_t type, const char* magic = "i3-ipc") {
    QByteArray bytes(magic, 6);
    bytes.append(reinterpret_cast<const char*>(&length), sizeof length);
    bytes.append(reinterpret_cast<const char*>(&type), sizeof type);
    return bytes;
}

struct SocketPair {
    int ours = -1, peer = -1;
    SocketPair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            ours = fds[0];
            peer = fds[1];
        }
    }
    ~SocketPair() {
        for (int fd : {ours, peer})
            if (fd >= 0)
                ::close(fd);
    }
    void closePeer() {
        ::close(peer);
        peer = -1;
    }
};

void writeBytes(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t sent = ::write(fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
        ASSERT_GT(sent, 0);
        done += sent;
    }
}

TEST(SwayIpcWire, AMessageIsReadWholeOrNotAtAll) {
    const QByteArray payload = QStringLiteral("{\"change\":\"reload\",\"t\":\"Grüße ✓\"}").toUtf8();
    const struct {
        const char* name;
        QByteArray bytes;
        bool peerCloses; // the peer hangs up after its bytes; otherwise it stays silent
        std::optional<SwayIpcWire::Message> read;
    } cases[] = {
        {"a whole event", header(std::uint32_t(payload.size()), 0x80000000) + payload, false,
         SwayIpcWire::Message{0x80000000, payload}},
        {"an empty payload", header(0, 7), false, SwayIpcWire::Message{7, QByteArray()}},
        {"not sway's magic", header(std::uint32_t(payload.size()), 0, "i4-ipc") + payload, false, std::nullopt},
        {"a payload cut short, the peer silent", header(100, 0) + payload, false, std::nullopt},
        {"a payload cut short, the peer gone", header(100, 0) + payload, true, std::nullopt},
        {"a header cut short", header(5, 0).left(9), true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair pair;
        ASSERT_GE(pair.ours, 0);
        writeBytes(pair.peer, c.bytes);
        if (c.peerCloses)
            pair.closePeer();
        const std::optional<SwayIpcWire::Message> message =
            SwayIpcWire::readMessage(pair.ours, QDeadlineTimer(c.peerCloses ? 10s : 300ms));
        ASSERT_EQ(message.has_value(), c.read.has_value());
        if (message) {
            EXPECT_EQ(message->type, c.read->type);
            EXPECT_EQ(message->payload, c.read->payload);
        }
    }
}

// A length no reply comes near is refused at once: the reader neither sets gigabytes aside nor
// waits for them, even without a deadline.
TEST(SwayIpcWire, ALengthPastAnyReplyIsRefusedWithoutWaitingForIt) {
    SocketPair pair;
    ASSERT_GE(pair.ours, 0);
    writeBytes(pair.peer, header(0xfffffff0u, 0) + QByteArrayLiteral("{}"));
    std::future<std::optional<SwayIpcWire::Message>> reading = std::async(std::launch::async, [&] {
        return SwayIpcWire::readMessage(pair.ours, QDeadlineTimer(QDeadlineTimer::Forever));
    });
    const bool answered = reading.wait_for(60s) == std::future_status::ready;
    pair.closePeer(); // lets a reader that waits for the payload go
    EXPECT_TRUE(answered) << "the reader waited for a payload of 4 GB";
    EXPECT_FALSE(reading.get().has_value());
}

TEST(SwayIpcWire, AMessageThatComesInPiecesIsReadWhole) {
    SocketPair pair;
    ASSERT_GE(pair.ours, 0);
    const QByteArray payload(5000, 'x');
    const QByteArray bytes = header(std::uint32_t(payload.size()), 4) + payload;
    std::thread peer([&] {
        // One byte, then the rest in chunks that split the header and the payload.
        for (qsizetype at = 0; at < bytes.size();) {
            const qsizetype size = at == 0 ? 1 : 777;
            writeBytes(pair.peer, bytes.mid(at, size));
            at += size;
            std::this_thread::yield();
        }
    });
    const std::optional<SwayIpcWire::Message> message = SwayIpcWire::readMessage(pair.ours, QDeadlineTimer(10s));
    peer.join();
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->type, 4u);
    EXPECT_EQ(message->payload, payload);
}

// A listening socket of the test's own stands for sway: it checks the exact bytes of the request
// and answers with a reply of the same type.
TEST(SwayIpcWire, ARequestGoesOutFramedAndItsReplyComesBack) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("ipc.sock"));
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.toLocal8Bit().constData(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);

    const QByteArray command = QByteArrayLiteral("bindsym --release Menu nop vantiro-1 up 0");
    const QByteArray reply = QByteArrayLiteral("[{\"success\":true}]");
    QByteArray received;
    std::thread sway([&] {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0)
            return;
        const QByteArray wanted = header(std::uint32_t(command.size()), 0) + command;
        char buffer[256];
        while (received.size() < wanted.size()) {
            const ssize_t got = ::read(client, buffer, sizeof buffer);
            if (got <= 0)
                break;
            received.append(buffer, got);
        }
        writeBytes(client, header(std::uint32_t(reply.size()), 0) + reply);
        ::close(client);
    });
    const std::optional<QByteArray> answer = SwayIpcWire::request(path, SwayIpcWire::runCommand, command, 10s);
    sway.join();
    ::close(listener);
    EXPECT_EQ(received, header(std::uint32_t(command.size()), 0) + command);
    EXPECT_EQ(answer, std::optional<QByteArray>(reply));

    // No one listening, no socket named, a name too long for a socket address: no answer.
    EXPECT_FALSE(SwayIpcWire::request(path, SwayIpcWire::getVersion, {}, 10s).has_value());
    EXPECT_FALSE(SwayIpcWire::request(QString(), SwayIpcWire::getVersion, {}, 10s).has_value());
    EXPECT_FALSE(SwayIpcWire::request(QString(200, QLatin1Char('s')), SwayIpcWire::getVersion, {}, 10s).has_value());
}

} // namespace
