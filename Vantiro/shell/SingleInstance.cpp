#include "shell/SingleInstance.h"

#include "platform/Console.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include <unistd.h>

namespace {
const QByteArray kReopen = "reopen\n";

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

bool SingleInstance::handOver() {
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(connectTimeoutMs))
        return false;
    socket.write(kReopen);
    socket.waitForBytesWritten(connectTimeoutMs);
    // Wait for the running instance to take it, so the request is not lost as we exit.
    socket.waitForReadyRead(connectTimeoutMs);
    socket.disconnectFromServer();
    return true;
}

bool SingleInstance::claim() {
    if (handOver()) {
        Console::line(QStringLiteral("Vantiro is already running; it opens its window."));
        return false;
    }
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_socketPath)) {
        // Another start may have got there first; if nobody answers, the socket was left by a
        // process that is gone.
        if (handOver())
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
            connect(client, &QLocalSocket::readyRead, this, [this, client] {
                const QByteArray line = client->readAll();
                if (line.startsWith(kReopen.trimmed())) {
                    client->write("ok\n");
                    client->flush();
                    Q_EMIT reopenRequested();
                }
            });
        }
    });
    return true;
}
