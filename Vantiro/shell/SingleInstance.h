#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

// One Vantiro per user session: the first process listens on a local socket; a later one hands
// its start over to it (which then opens the dock window, as a click on a dock icon would) and exits.
// `Vantiro --toggle` sends a toggle of listening the same way, for desktops where a key can only
// run a command.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    static constexpr int connectTimeoutMs = 1000;
    // A toggle is waited on longer than a start: a busy instance still takes it.
    static constexpr int toggleAnswerTimeoutMs = 10000;
    enum class Delivery { nobody, taken, unanswered };

    // The socket lives in XDG_RUNTIME_DIR (else the temporary folder), named for the user.
    SingleInstance();
    explicit SingleInstance(QString socketPath);
    ~SingleInstance() override;

    // True when this process is now the one instance; false when another one took the request.
    bool claim();
    // Hands a toggle to the running instance: taken, nobody listening, or no answer in time.
    Delivery sendToggle();
    QString socketPath() const { return m_socketPath; }

Q_SIGNALS:
    void reopenRequested();
    void toggleRequested();

private:
    // Sends one request line and waits at most `answerTimeoutMs` for the answer.
    Delivery send(const QByteArray& request, int answerTimeoutMs);
    QString m_socketPath;
    QLocalServer* m_server = nullptr;
};
