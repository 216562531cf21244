#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;

// Collects console text written into a pipe. Whoever uses it puts writeDescriptor() in the place
// of the process's standard output; the text read appears in `logs`, on the main thread.
class ConsoleCapture : public QObject {
    Q_OBJECT
public:
    explicit ConsoleCapture(QObject* parent = nullptr);
    ~ConsoleCapture() override;

    int writeDescriptor() const { return m_pipe[1]; }
    QString logs() const { return m_logs; }

    // Reads what the pipe holds now. A UTF-8 character split between two reads is kept for the
    // next one; a chunk with invalid bytes is dropped.
    void handleDataAvailable();

Q_SIGNALS:
    void logsChanged();

private:
    void take(const QByteArray& chunk, bool retryAlone = true);

    int m_pipe[2] = {-1, -1};
    QSocketNotifier* m_notifier = nullptr;
    QByteArray m_pending;
    QString m_logs;
};
