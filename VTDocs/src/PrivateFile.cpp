/*
 * Creates temporary files that only their owner may read or write, filled from bytes in memory or
 * from another file. Both ways open the target through createPrivate, send the bytes through
 * writeAll and close it with finish. If a step fails once the target exists, the target is removed
 * and the error goes on to the caller.
 */
#include "VTDocs/PrivateFile.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::runtime_error systemError(const char* what, int error) {
    return std::runtime_error(std::string(what) + ": " + std::strerror(error));
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

void writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw systemError("Could not write the temporary file", errno);
        }
        // A write may take fewer bytes than asked: if 4096 of 65536 are taken, the next call
        // starts at offset 4096 with 61440 left.
        data += n;
        size -= size_t(n);
    }
}

void finish(Fd& file) {
    const int fd = file.fd;
    // Given up before the close, so that the destructor does not close the same descriptor again
    // when this throws. The close is checked because some write errors are reported only there.
    file.fd = -1;
    if (::close(fd) != 0)
        throw systemError("Could not write the temporary file", errno);
}

int createPrivate(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL makes a path that already exists an error, so nothing is overwritten, and the removal
    // in write and copy only concerns a file created here.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        throw systemError("Could not create the temporary file", errno);
    return fd;
}

} // namespace

namespace PrivateFile {

QString temporaryPath(const QString& extension) {
    return QDir::tempPath() + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + u'.' + extension;
}

void write(const QString& path, const QByteArray& data) {
    Fd out{createPrivate(path)};
    try {
        writeAll(out.fd, data.constData(), size_t(data.size()));
        finish(out);
    } catch (...) {
        remove(path);
        throw;
    }
}

void copy(const QString& source, const QString& destination) {
    const QByteArray native = QFile::encodeName(source);
    Fd in{::open(native.constData(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0)
        throw systemError("Could not open the file", errno);
    struct stat info {};
    // Directories, pipes and devices are refused before the destination is created.
    if (::fstat(in.fd, &info) == 0 && !S_ISREG(info.st_mode))
        throw std::runtime_error("The path is not a regular file");
    Fd out{createPrivate(destination)};
    try {
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(in.fd, buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throw systemError("Could not read the file", errno);
            }
            if (n == 0)
                break;
            writeAll(out.fd, buffer, size_t(n));
        }
        finish(out);
    } catch (...) {
        remove(destination);
        throw;
    }
}

void remove(const QString& path) { QFile::remove(path); }

} // namespace PrivateFile
