#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

// One Vantiro per user session: the first process listens on a local socket; a later one hands
// its start over to it (which then opens the dock window, as a click on a dock icon would) and exits.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr int connectTimeoutMs = 1000;

    // The socket lives in XDG_RUNTIME_DIR (else the temporary folder), named for the user.
    SingleInstance();
    explicit SingleInstance(QString socketPath);
    ~SingleInstance() override;

    // True when this process is now the one instance; false when another one took the request.
    bool claim();
    QString socketPath() const { return m_socketPath; }

Q_SIGNALS:
    void reopenRequested();

private:
    bool handOver();
    QString m_socketPath;
    QLocalServer* m_server = nullptr;
};
