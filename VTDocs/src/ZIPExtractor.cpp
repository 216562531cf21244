/*
 * Unpacks a ZIP archive into a folder and, on failure, takes back the files and folders it added.
 * extract() works on a temporary copy and checks its first bytes; extractCopy() then walks the
 * entries twice, first to refuse bad names, links, counts and declared sizes, then to write. Both
 * walks keep the archive's order, because the second finds its checked entry by index. The helpers
 * throw Refusal, which extract() turns into the public error once the copy is removed, while
 * Created remembers what a roll-back must delete.
 */
#include "VTDocs/ZIPExtractor.h"

#include "ZIPEntryReader.h"

#include "VTDocs/PrivateFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <vector>

ZIPExtractorError::ZIPExtractorError(Kind kind, QString text) : m_kind(kind), m_text(std::move(text)) {
    // Uses m_text because the parameter has already been moved from.
    m_description = m_kind == Kind::invalidZipFile ? QStringLiteral("The file is not a ZIP archive.") : m_text;
    m_utf8 = m_description.toUtf8();
}

namespace {

// A failure whose text becomes "Failed to extract ZIP: " and the text.
struct Refusal {
    QString reason;
};

// The added slash keeps a sibling out: with root /tmp/out, /tmp/out2/a starts with the root's text
// but is not inside it.
bool isInside(const QString& canonicalPath, const QString& canonicalRoot) {
    return canonicalPath == canonicalRoot || canonicalPath.startsWith(canonicalRoot + u'/');
}

// What one extraction created, so that a failure can take it back.
class Created {
public:
    void file(const QString& path) { m_files.push_back(path); }
    void directory(const QString& path) { m_directories.push_back(path); }
    void rollBack() {
        // Files go first, since rmdir removes only empty folders; walking backwards then takes
        // each subfolder before its parent.
        for (auto it = m_files.rbegin(); it != m_files.rend(); ++it)
            QFile::remove(*it);
        for (auto it = m_directories.rbegin(); it != m_directories.rend(); ++it)
            QDir().rmdir(*it);
    }

private:
    std::vector<QString> m_files;
    std::vector<QString> m_directories;
};

// Creates the missing folders of path one by one, each checked to stay inside root.
void makeDirectories(const QString& root, const QString& relative, Created& created, const QString& entry) {
    QString path = root;
    for (const QString& part : relative.split(u'/', Qt::SkipEmptyParts)) {
        path += u'/' + part;
        const QFileInfo info(path);
        // Tested before exists(), which follows links and so reports a dangling one as missing.
        if (info.isSymLink())
            throw Refusal{QStringLiteral("entry \"%1\" would be written through a symbolic link").arg(entry)};
        if (info.exists()) {
            if (!info.isDir())
                throw Refusal{QStringLiteral("entry \"%1\" collides with a file").arg(entry)};
            continue;
        }
        if (!QDir().mkdir(path))
            throw Refusal{QStringLiteral("could not create the folder for \"%1\"").arg(entry)};
        created.directory(path);
    }
    if (!isInside(QFileInfo(path).canonicalFilePath(), root))
        throw Refusal{QStringLiteral("entry \"%1\" would be written outside the destination folder").arg(entry)};
}

void writeEntry(QuaZip& zip, const QString& target, const QString& entry, qint64& total,
                const ZIPExtractor::Limits& limits, Created& created) {
    std::optional<ZIPEntryReader> in;
    try {
        // Built before the target is opened, so an entry refused here leaves no new file and does
        // not empty an existing one.
        in.emplace(zip, entry, limits, total);
    } catch (const ZIPExtractorError& refused) {
        throw Refusal{refused.text()};
    }

    // Has to be asked before O_CREAT makes the file. Only new files are recorded, so that a
    // roll-back does not delete one that was there before.
    const bool existed = QFileInfo::exists(target) || QFileInfo(target).isSymLink();
    const QByteArray native = QFile::encodeName(target);
    // O_NOFOLLOW refuses a link in the last path component at the moment of opening, with ELOOP;
    // the folders above it were checked by makeDirectories().
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP)
            throw Refusal{QStringLiteral("entry \"%1\" would be written through a symbolic link").arg(entry)};
        throw Refusal{
            QStringLiteral("could not write \"%1\": %2").arg(entry, QString::fromLocal8Bit(std::strerror(error)))};
    }
    if (!existed)
        created.file(target);

    char buffer[64 * 1024];
    bool failed = false;
    QString reason;
    for (;;) {
        const qint64 n = in->read(buffer, sizeof buffer);
        if (n < 0) {
            failed = true;
            reason = in->failure();
            break;
        }
        if (n == 0)
            break;
        const char* p = buffer;
        qint64 left = n;
        // write() may take only a part: if it accepts 40000 of 65536 bytes, the loop goes round
        // again for the other 25536.
        while (left > 0) {
            const ssize_t written = ::write(fd, p, size_t(left));
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                failed = true;
                reason = QStringLiteral("could not write \"%1\": %2")
                             .arg(entry, QString::fromLocal8Bit(std::strerror(errno)));
                break;
            }
            p += written;
            left -= written;
        }
        if (failed)
            break;
    }
    // Closed before the throw, whichever way the loop ended. A late write error can first show up
    // here, but it does not replace an earlier reason.
    const bool closedOk = ::close(fd) == 0;
    if (!failed && !closedOk) {
        failed = true;
        reason = QStringLiteral("could not write \"%1\"").arg(entry);
    }
    if (failed)
        throw Refusal{reason};
}

// Callers make sure that at + size lies within bytes. It works from the last byte down: 34 12
// gives 0x12, then 0x1234.
quint32 littleEndian(const QByteArray& bytes, qsizetype at, int size) {
    quint32 value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | quint8(bytes[at + i]);
    return value;
}

// The entries the central directory really holds, counted up to one past the limit. The end
// record's own count is not trusted: writers put 65535 there when they do not know better.
// Nothing for an archive in the 64-bit format, whose count lives elsewhere.
std::optional<int> centralDirectoryEntries(const QString& path, int limit) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 size = file.size();
    // The end record is 22 bytes and a comment of at most 65535, so it begins within the last
    // 65557 bytes; a shorter file is read whole.
    const qint64 tail = qMin<qint64>(size, 22 + 0xFFFF);
    file.seek(size - tail);
    const QByteArray end = file.read(tail);
    const qsizetype record = end.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (record < 0 || record + 22 > end.size())
        return std::nullopt;
    const quint32 directorySize = littleEndian(end, record + 12, 4);
    const quint32 directoryOffset = littleEndian(end, record + 16, 4);
    // The sum is widened first: in 32 bits, offset 0xFFFFFFF0 plus size 0x20 would wrap to 0x10
    // and pass.
    if (directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF || qint64(directoryOffset) + directorySize > size)
        return std::nullopt;
    file.seek(directoryOffset);
    const QByteArray directory = file.read(directorySize);
    int count = 0;
    // One past the limit is enough for a refusal: with a limit of 3 and ten headers the result is
    // 4.
    for (qsizetype at = 0; at + 46 <= directory.size() && count <= limit; ++count) {
        if (directory.mid(at, 4) != QByteArray("PK\x01\x02", 4))
            return std::nullopt;
        // A header is 46 fixed bytes followed by the name, the extra field and the comment, whose
        // lengths stand at 28, 30 and 32. A 9-byte name with 24 extra bytes and no comment moves
        // on by 79.
        at += 46 + littleEndian(directory, at + 28, 2) + littleEndian(directory, at + 30, 2) +
              littleEndian(directory, at + 32, 2);
    }
    return count;
}

void extractCopy(const QString& copy, const QString& destination, const ZIPExtractor::Limits& limits) {
    QuaZip zip(copy);
    if (!zip.open(QuaZip::mdUnzip))
        throw Refusal{QStringLiteral("the archive is damaged")};

    const int count = centralDirectoryEntries(copy, limits.maximumEntryCount).value_or(zip.getEntriesCount());
    if (count < 0)
        throw Refusal{QStringLiteral("the archive is damaged")};
    if (count > limits.maximumEntryCount)
        throw Refusal{QStringLiteral("the archive holds more than %1 entries").arg(limits.maximumEntryCount)};

    // Every entry is checked before anything is written.
    struct Entry {
        QString relative;
        bool directory;
    };
    std::vector<Entry> entries;
    qint64 declared = 0;
    // Exactly `count` entries: past the last one, an end record that overstates the count makes
    // the library read on into the end record and call the archive damaged.
    for (bool more = zip.goToFirstFile() && count > 0; more;
         more = entries.size() < size_t(count) && zip.goToNextFile()) {
        QuaZipFileInfo64 info;
        if (!zip.getCurrentFileInfo(&info))
            throw Refusal{QStringLiteral("the archive is damaged")};
        const std::optional<QString> relative = ZIPExtractor::safeEntryPath(info.name);
        if (!relative)
            throw Refusal{
                QStringLiteral("entry \"%1\" would be written outside the destination folder").arg(info.name)};
        if (info.isSymbolicLink())
            throw Refusal{QStringLiteral("entry \"%1\" is a symbolic link").arg(info.name)};
        declared += qint64(info.uncompressedSize);
        if (declared > limits.maximumTotalSize)
            throw Refusal{QStringLiteral("the archive unpacks to more than %1 bytes").arg(limits.maximumTotalSize)};
        // Judged by the raw name, as safeEntryPath() drops a trailing slash.
        entries.push_back({*relative, info.name.endsWith(u'/') || info.name.endsWith(u'\\')});
    }
    if (entries.size() != size_t(count))
        throw Refusal{QStringLiteral("the archive is damaged")};

    Created created;
    try {
        // The folders made for the destination go too when the extraction fails.
        QStringList missing;
        // Must run before mkpath() makes these folders. With only /a present, a destination of
        // /a/b/c gives /a/b and /a/b/c, outermost first, the order a roll-back reverses.
        for (QString path = QDir::cleanPath(QFileInfo(destination).absoluteFilePath());
             !QFileInfo::exists(path) && !QFileInfo(path).isSymLink() && path != QFileInfo(path).path();
             path = QFileInfo(path).path())
            missing.prepend(path);
        if (!QDir().mkpath(destination))
            throw Refusal{QStringLiteral("could not create the destination folder")};
        for (const QString& path : missing)
            created.directory(path);
        // Taken after mkpath(), since the canonical path of a missing folder is empty. isInside()
        // needs this form, with the links in the destination resolved.
        const QString root = QFileInfo(destination).canonicalFilePath();
        qint64 total = 0;
        size_t index = 0;
        for (bool more = !entries.empty() && zip.goToFirstFile(); more;
             more = ++index < entries.size() && zip.goToNextFile()) {
            const Entry& entry = entries.at(index);
            if (entry.directory) {
                makeDirectories(root, entry.relative, created, entry.relative);
                continue;
            }
            // For a/b.txt the slash is at 1 and only a is made; a name without a slash gives -1
            // and goes straight into root.
            const qsizetype slash = entry.relative.lastIndexOf(u'/');
            if (slash > 0)
                makeDirectories(root, entry.relative.left(slash), created, entry.relative);
            writeEntry(zip, root + u'/' + entry.relative, entry.relative, total, limits, created);
        }
    } catch (...) {
        created.rollBack();
        throw;
    }
}

} // namespace

std::optional<QString> ZIPExtractor::safeEntryPath(QString name) {
    // Comes first so that the checks below see one separator: ..\x is refused like ../x.
    name.replace(u'\\', u'/');
    // A NUL would end the path early in the C string given to open().
    if (name.isEmpty() || name.startsWith(u'/') || name.contains(QChar(0)))
        return std::nullopt;
    if (name.size() >= 2 && name[1] == u':' && name[0].isLetter())
        return std::nullopt; // a drive letter
    QStringList parts;
    for (const QString& part : name.split(u'/', Qt::SkipEmptyParts)) {
        // Refused even where it would stay inside, as in a/../b. Empty parts and single dots are
        // dropped, so a//./b/ becomes a/b.
        if (part == u"..")
            return std::nullopt;
        if (part != u".")
            parts.append(part);
    }
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(u'/');
}

void ZIPExtractor::extract(const QUrl& archive, const QUrl& destination) {
    extract(archive, destination, Limits{});
}

void ZIPExtractor::extract(const QUrl& archive, const QUrl& destination, Limits limits) {
    const QString copy = PrivateFile::temporaryPath(QStringLiteral("zip"));
    try {
        // Inside the try, so that a copy that fails halfway is removed too.
        PrivateFile::copy(archive.toLocalFile(), copy);
        QFile file(copy);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("Could not open the temporary copy");
        // The mark of a local header. An archive without entries starts with its end record and is
        // therefore refused here as well.
        if (file.read(4) != QByteArray("PK\x03\x04", 4))
            throw ZIPExtractorError::invalidZipFile();
        file.close();
        extractCopy(copy, destination.toLocalFile(), limits);
        PrivateFile::remove(copy);
    } catch (const ZIPExtractorError&) {
        PrivateFile::remove(copy);
        throw;
    } catch (const Refusal& refusal) {
        // Refusal is no std::exception, so without this handler it would leave extract() with the
        // copy still on disk.
        PrivateFile::remove(copy);
        throw ZIPExtractorError::extractionFailed(QStringLiteral("Failed to extract ZIP: ") + refusal.reason);
    } catch (const std::exception& error) {
        PrivateFile::remove(copy);
        throw ZIPExtractorError::extractionFailed(QStringLiteral("Failed to extract ZIP: ") +
                                                  QString::fromUtf8(error.what()));
    }
}
