#include "StoreFiles.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace storefiles {

QString systemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QString joined(const QString& folder, const QString& fileName) {
    if (folder.endsWith(QLatin1Char('/')))
        return folder + fileName;
    return folder + QLatin1Char('/') + fileName;
}

std::optional<QString> makeFolder(const QString& path) {
    std::error_code ec;
    const std::filesystem::path fsPath(path.toStdString());
    std::filesystem::create_directories(fsPath, ec);
    if (ec)
        return QString::fromStdString(ec.message());
    if (!std::filesystem::is_directory(fsPath, ec))
        return systemReason(ENOTDIR);
    return std::nullopt;
}

std::optional<Created> createNew(const QString& folder, const QString& fileName, const QByteArray& bytes,
                                 QString* reason) {
    QByteArray temp = QFile::encodeName(joined(folder, QStringLiteral(".new-XXXXXX")));
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        *reason = systemReason(errno);
        return std::nullopt;
    }
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += n;
    }
    int error = written == bytes.size() && ::fsync(fd) == 0 ? 0 : (errno ? errno : EIO);
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0) {
        const QByteArray to = QFile::encodeName(joined(folder, fileName));
        int rc = ::renameat2(AT_FDCWD, temp.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without no-replace renames: a hard link fails just the same on a taken name.
            rc = ::link(temp.constData(), to.constData());
        }
        if (rc != 0)
            error = errno;
    }
    ::unlink(temp.constData()); // gone already after a rename; the spare name after a link
    if (error == EEXIST)
        return Created::nameTaken;
    if (error != 0) {
        *reason = systemReason(error);
        return std::nullopt;
    }
    return Created::yes;
}

std::optional<QString> replaceAtomically(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return reason;
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

} // namespace storefiles
