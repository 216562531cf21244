/*
 * Reads a non-blocking pipe whenever it has data and turns the bytes into text.
 * handleDataAvailable() empties the pipe, take() holds back an unfinished character at the end and
 * decodes the rest, and a queued call appends the text and emits logsChanged(), so logs() changes
 * only on a later turn of the event loop.
 */
#include "shell/ConsoleCapture.h"

#include <QSocketNotifier>
#include <QStringDecoder>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {
// Where an unfinished UTF-8 sequence begins at the end of the bytes; their size when none does.
qsizetype unfinishedTail(const QByteArray& bytes) {
    const qsizetype size = bytes.size();
    // Take E2 82, two of the three bytes of a euro sign: 82 is a continuation, E2 stands two back
    // and wants 3 bytes, so the cut falls at size - 2. A whole character at the end gives size.
    for (qsizetype back = 1; back <= 3 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(bytes[size - back]);
        if ((byte & 0xC0) == 0x80)
            continue; // a continuation byte: look further back for its lead
        const int length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? size - back : size;
    }
    return size;
}
} // namespace

ConsoleCapture::ConsoleCapture(QObject* parent) : QObject(parent) {
    if (::pipe2(m_pipe, O_CLOEXEC) != 0)
        return;
    ::fcntl(m_pipe[0], F_SETFL, ::fcntl(m_pipe[0], F_GETFL) | O_NONBLOCK);
    m_notifier = new QSocketNotifier(m_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ConsoleCapture::handleDataAvailable);
}

ConsoleCapture::~ConsoleCapture() {
    // The notifier must go before the descriptor it watches is closed.
    delete m_notifier;
    for (int fd : m_pipe) {
        if (fd >= 0)
            ::close(fd);
    }
}

void ConsoleCapture::handleDataAvailable() {
    if (m_pipe[0] < 0)
        return;
    QByteArray chunk;
    char buffer[4096];
    // Reading goes on until the pipe is empty; this ends without blocking the thread only because
    // the read end is non-blocking.
    for (;;) {
        const ssize_t n = ::read(m_pipe[0], buffer, sizeof buffer);
        if (n > 0) {
            chunk.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 && m_notifier) // every writer is gone: nothing more will come
            m_notifier->setEnabled(false);
        break;
    }
    if (!chunk.isEmpty())
        take(chunk);
}

void ConsoleCapture::take(const QByteArray& chunk, bool retryAlone) {
    const bool carried = !m_pending.isEmpty();
    QByteArray bytes = m_pending + chunk;
    m_pending.clear();
    const qsizetype cut = unfinishedTail(bytes);
    const QByteArray tail = bytes.mid(cut);
    bytes.truncate(cut);

    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    // If C3 was carried over and "ok" follows, C3 6F 6B is invalid, so "ok" is decoded again alone
    // and only C3 is lost.
    if (decoder.hasError()) {
        // A lead byte carried over that no continuation followed spoils only itself.
        if (carried && retryAlone)
            take(chunk, false);
        return;
    }
    m_pending = tail;
    if (text.isEmpty())
        return;
    QMetaObject::invokeMethod(
        this,
        [this, text] {
            m_logs += text;
            Q_EMIT logsChanged();
        },
        Qt::QueuedConnection);
}
