#include "shell/SingleInstance.h"

#include "platform/Console.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include <memory>

#include <unistd.h>

namespace {
const QByteArray kReopen = "reopen";
const QByteArray kToggle = "toggle";
const QByteArray kTaken = "ok";
// A client that never ends its line is not kept waiting on for ever.
constexpr qsizetype kLongestRequest = 64;

QString defaultSocketPath() {
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (dir.isEmpty() || !QDir(dir).exists())
        dir = QDir::tempPath();
    return dir + QStringLiteral("/vantiro-%1.sock").arg(getuid());
}
} // namespace

SingleInstance::SingleInstance() : SingleInstance(defaultSocketPath()) {}

SingleInstance::SingleInstance(QString socketPath) : m_socketPath(std::move(socketPath)) {}

SingleInstance::~SingleInstance() {
    if (m_server)
        m_server->close();
}

SingleInstance::Delivery SingleInstance::send(const QByteArray& request, int answerTimeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(connectTimeoutMs))
        return Delivery::nobody;
    socket.write(request + '\n');
    socket.waitForBytesWritten(connectTimeoutMs);
    // Wait for the running instance to take it, so the request is not lost as we exit.
    QByteArray answer;
    while (!answer.contains('\n') && socket.waitForReadyRead(answerTimeoutMs))
        answer += socket.readAll();
    socket.disconnectFromServer();
    return answer.trimmed() == kTaken ? Delivery::taken : Delivery::unanswered;
}

SingleInstance::Delivery SingleInstance::sendToggle() {
    return send(kToggle, toggleAnswerTimeoutMs);
}

bool SingleInstance::claim() {
    // Someone listens there: the start is theirs, answered in time or not.
    if (send(kReopen, connectTimeoutMs) != Delivery::nobody) {
        Console::line(QStringLiteral("Vantiro is already running; it opens its window."));
        return false;
    }
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_socketPath)) {
        // Another start may have got there first; if nobody answers, the socket was left by a
        // process that is gone.
        if (send(kReopen, connectTimeoutMs) != Delivery::nobody)
            return false;
        QLocalServer::removeServer(m_socketPath);
        if (!m_server->listen(m_socketPath)) {
            Console::line(
                QStringLiteral("⚠️ Vantiro: cannot listen on %1 (%2); a second start will not find this one.")
                    .arg(m_socketPath, m_server->errorString()));
            return true;
        }
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* client = m_server->nextPendingConnection()) {
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            // Requests are whole lines; a read may bring part of one.
            auto buffer = std::make_shared<QByteArray>();
            connect(client, &QLocalSocket::readyRead, this, [this, client, buffer] {
                *buffer += client->readAll();
                qsizetype end;
                while ((end = buffer->indexOf('\n')) >= 0) {
                    const QByteArray line = buffer->left(end).trimmed();
                    buffer->remove(0, end + 1);
                    if (line == kReopen || line == kToggle) {
                        client->write(kTaken + '\n');
                        client->flush();
                        if (line == kReopen)
                            Q_EMIT reopenRequested();
                        else
                            Q_EMIT toggleRequested();
                    } else {
                        client->write("unknown\n");
                        client->flush();
                    }
                }
                if (buffer->size() > kLongestRequest)
                    client->abort();
            });
        }
    });
    return true;
}
