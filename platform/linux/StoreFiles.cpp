#include "StoreFiles.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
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
    QByteArray temp;
    int fd = -1;
    for (;;) {
        temp = QFile::encodeName(joined(folder, QStringLiteral(".new-XXXXXX")));
        fd = ::mkstemp(temp.data());
        if (fd < 0) {
            *reason = systemReason(errno);
            return std::nullopt;
        }
        // Locked while it is written: the clean-up of another process (or of a start of ours)
        // leaves a locked file alone. It may have taken the file in the moment before the lock:
        // then the name no longer leads to it, and a fresh one is made.
        struct stat opened {};
        struct stat named {};
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &opened) == 0 && ::lstat(temp.constData(), &named) == 0 &&
            opened.st_ino == named.st_ino && opened.st_dev == named.st_dev)
            break;
        ::close(fd);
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
    bool renamed = false;
    if (error == 0) {
        const QByteArray to = QFile::encodeName(joined(folder, fileName));
        int rc = ::renameat2(AT_FDCWD, temp.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
        renamed = rc == 0;
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without no-replace renames: a hard link fails just the same on a taken name.
            rc = ::link(temp.constData(), to.constData());
        }
        if (rc != 0)
            error = errno;
    }
    if (!renamed)
        ::unlink(temp.constData()); // the partial file after a failure; the spare name after a link
    // The lock goes with the descriptor, once the temporary name is gone. The data was synced.
    ::close(fd);
    if (error == EEXIST)
        return Created::nameTaken;
    if (error != 0) {
        *reason = systemReason(error);
        return std::nullopt;
    }
    return Created::yes;
}

namespace {
bool isTemporaryName(const QString& name) {
    static const QRegularExpression pattern(QStringLiteral("^\\.new-[A-Za-z0-9]{6}$"));
    return pattern.match(name).hasMatch();
}

// Removes one temporary file when no write holds it: its writer is gone.
bool removeIfAbandoned(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool removed = false;
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::lstat(name.constData(), &named) == 0 && named.st_ino == opened.st_ino && named.st_dev == opened.st_dev)
        removed = ::unlink(name.constData()) == 0;
    ::close(fd);
    return removed;
}
} // namespace

int removeStaleTemporaries(const QString& folder, bool withSubfolders) {
    int removed = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    withSubfolders ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
    while (it.hasNext()) {
        const QString path = it.next();
        if (isTemporaryName(it.fileName()) && removeIfAbandoned(path))
            ++removed;
    }
    return removed;
}

void removeStaleTemporariesOnce(const QString& folder, bool withSubfolders) {
    static std::mutex mutex;
    static QSet<QString> done;
    {
        std::lock_guard lock(mutex);
        if (folder.isEmpty() || done.contains(folder))
            return;
        done.insert(folder);
    }
    removeStaleTemporaries(folder, withSubfolders);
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
