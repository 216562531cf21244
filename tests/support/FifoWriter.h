#pragma once

#include <QByteArray>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

namespace testsupport {

// Writes all of bytes into a named pipe and closes it. Blocks until a reader opens the pipe, so
// tests call it on a thread of its own; returns at once when the pipe cannot be opened.
inline void writeToFifo(const QString& path, const QByteArray& bytes) {
    const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY);
    if (fd < 0)
        return;
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n <= 0)
            break;
        done += n;
    }
    ::close(fd);
}

} // namespace testsupport
