#include "VTDocs/ZIPPackage.h"

#include "ZIPEntryReader.h"

#include "VTDocs/RelationshipParserDelegate.h"

#include <QBuffer>
#include <QFile>
#include <QHash>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>

#include <cstring>
#include <optional>

namespace {

ZIPExtractorError damaged() {
    return ZIPExtractorError::extractionFailed(QStringLiteral("the archive is damaged"));
}

// An archive held in memory, read through the archive reader's own I/O functions: through the
// buffer device each field of every header (read a byte at a time) cost a whole device read, and
// listing and opening a deck's thousands of parts read their headers again and again.
struct MemoryArchive {
    const QByteArray* bytes = nullptr;
    qint64 position = 0;
};

voidpf openMemory(voidpf opaque, voidpf, int mode) {
    return (mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ ? opaque : nullptr;
}

uLong readMemory(voidpf, voidpf stream, void* buffer, uLong size) {
    MemoryArchive& archive = *static_cast<MemoryArchive*>(stream);
    const qint64 n = qBound(qint64(0), qint64(archive.bytes->size()) - archive.position, qint64(size));
    std::memcpy(buffer, archive.bytes->constData() + archive.position, size_t(n));
    archive.position += n;
    return uLong(n);
}

uLong writeMemory(voidpf, voidpf, const void*, uLong) {
    return 0;
}

uLong tellMemory(voidpf, voidpf stream) {
    return uLong(static_cast<MemoryArchive*>(stream)->position);
}

int seekMemory(voidpf, voidpf stream, uLong offset, int origin) {
    MemoryArchive& archive = *static_cast<MemoryArchive*>(stream);
    qint64 from = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        from = archive.position;
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        from = archive.bytes->size();
    else if (origin != ZLIB_FILEFUNC_SEEK_SET)
        return -1;
    // Nowhere outside the archive, as a seek on the buffer device refused.
    if (offset > uLong(archive.bytes->size()) || from + qint64(offset) > archive.bytes->size())
        return -1;
    archive.position = from + qint64(offset);
    return 0;
}

int closeMemory(voidpf, voidpf) {
    return 0;
}

int errorMemory(voidpf, voidpf) {
    return 0;
}

} // namespace

// Packages up to this size are read into memory at once: each part read from the file took a seek
// and small reads, a deck of thousands of slides more time in the kernel than in its XML.
constexpr qint64 readWholeUpTo = 32 << 20;

struct ZIPPackage::Private {
    // Before the archive, which reads them until it goes.
    QByteArray bytes;
    QBuffer buffer; // the device the archive reader is given, which reads it through `memory`
    MemoryArchive memory;
    zlib_filefunc_def memoryFunctions{};
    QuaZip zip;
    ZIPExtractor::Limits limits;
    QStringList names;
    QStringList unsafe;
    // Our name -> where the entry stands: finding it by its stored name reads every entry before it,
    // which for a deck's thousands of parts made opening them all quadratic.
    struct Place {
        unz64_file_pos position;
        ZIPEntryReader::Header header; // as the listing read it: opening the entry need not read it again
    };
    QHash<QString, Place> positions;
    qint64 bytesRead = 0;
};

struct ZIPPackage::Entry::State {
    ZIPPackage::Private* package = nullptr;
    QString name;
    std::unique_ptr<ZIPEntryReader> reader;
    bool finished = false;
};

ZIPPackage::ZIPPackage(const QString& path, ZIPExtractor::Limits limits) : d(std::make_unique<Private>()) {
    d->limits = limits;
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw ZIPExtractorError::fileAccessError(QStringLiteral("the file cannot be read"));
        const QByteArray magic = file.read(4);
        // An archive starts with a local header, or with the end record when it is empty.
        if (magic != QByteArray("PK\x03\x04", 4) && magic != QByteArray("PK\x05\x06", 4))
            throw ZIPExtractorError::invalidZipFile();
        if (file.size() <= readWholeUpTo && file.seek(0)) {
            d->bytes = file.read(file.size()); // exactly its size: readAll's buffer grows past it
            if (d->bytes.size() != file.size())
                throw ZIPExtractorError::fileAccessError(QStringLiteral("the file cannot be read"));
        }
    }
    if (!d->bytes.isEmpty()) {
        d->buffer.setBuffer(&d->bytes);
        // Unbuffered: the archive reader seeks before most reads and takes headers a byte at a
        // time, and a buffered device refilled its whole buffer after every seek.
        if (!d->buffer.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            throw damaged();
        d->zip.setIoDevice(&d->buffer);
        d->memory.bytes = &d->bytes;
        d->memoryFunctions = zlib_filefunc_def{openMemory, readMemory,  writeMemory, tellMemory,
                                               seekMemory, closeMemory, errorMemory, &d->memory};
    } else {
        d->zip.setZipName(path);
    }
    if (!d->zip.open(QuaZip::mdUnzip, d->bytes.isEmpty() ? nullptr : &d->memoryFunctions))
        throw damaged();
    // Counted while walking: the end record's own count may claim more than the archive holds.
    int count = 0;
    for (bool more = d->zip.goToFirstFile(); more; more = d->zip.goToNextFile()) {
        if (++count > d->limits.maximumEntryCount)
            throw ZIPExtractorError::extractionFailed(
                QStringLiteral("the archive holds more than %1 entries").arg(d->limits.maximumEntryCount));
        const ZIPEntryReader::Listing listing = ZIPEntryReader::currentListing(d->zip);
        // QuaZip reads a name of its longest length or more only through the whole file info.
        QString stored;
        if (listing.nameLength < QuaZip::MAX_FILE_NAME_LENGTH) {
            stored = d->zip.getCurrentFileName();
        } else {
            QuaZipFileInfo64 whole;
            if (!d->zip.getCurrentFileInfo(&whole))
                throw damaged();
            stored = whole.name;
        }
        if (d->zip.getZipError() != UNZ_OK)
            throw damaged();
        const bool symbolicLink = ((listing.externalAttributes >> 16) & 0170000) == 0120000;
        const std::optional<QString> name = ZIPExtractor::safeEntryPath(stored);
        if (!name || symbolicLink) {
            d->unsafe.append(stored);
            continue;
        }
        if (stored.endsWith(u'/') || stored.endsWith(u'\\') || d->positions.contains(*name))
            continue;
        unz64_file_pos position{};
        if (unzGetFilePos64(d->zip.getUnzFile(), &position) != UNZ_OK)
            throw damaged();
        d->names.append(*name);
        d->positions.insert(*name, Private::Place{position, listing.header});
    }
    if (d->zip.getZipError() != UNZ_OK)
        throw damaged();
}

ZIPPackage::~ZIPPackage() = default;

const QStringList& ZIPPackage::entryNames() const {
    return d->names;
}

const QStringList& ZIPPackage::unsafeEntryNames() const {
    return d->unsafe;
}

bool ZIPPackage::contains(const QString& name) const {
    return d->positions.contains(name);
}

std::unique_ptr<ZIPPackage::Entry> ZIPPackage::open(const QString& name) {
    const auto position = d->positions.constFind(name);
    if (position == d->positions.constEnd())
        throw ZIPExtractorError::extractionFailed(QStringLiteral("entry \"%1\" is missing").arg(name));
    // QuaZip reads the current entry only when it knows of one; the walk above ended past the last.
    if (!d->zip.hasCurrentFile() && !d->zip.goToFirstFile())
        throw damaged();
    unz64_file_pos at = position->position;
    if (unzGoToFilePos64(d->zip.getUnzFile(), &at) != UNZ_OK)
        throw damaged();
    auto state = std::make_unique<Entry::State>();
    state->package = d.get();
    state->name = name;
    state->reader = std::make_unique<ZIPEntryReader>(d->zip, position->header, name, d->limits, d->bytesRead);
    std::unique_ptr<Entry> entry(new Entry(std::move(state)));
    entry->QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    return entry;
}

QString ZIPPackage::mainPart(const QString& usual) {
    const QString root = QStringLiteral("_rels/.rels");
    if (!contains(root))
        return usual;
    RelationshipParserDelegate relationships;
    try {
        std::unique_ptr<Entry> entry = open(root);
        if (!XMLEvents::parse(entry.get(), relationships) || !entry->failure().isEmpty())
            return usual;
    } catch (const ZIPExtractorError&) {
        return usual;
    }
    for (auto it = relationships.types.constBegin(); it != relationships.types.constEnd(); ++it) {
        if (!it.value().endsWith(QLatin1StringView("/officeDocument")))
            continue;
        const QString target = relationships.relationships.value(it.key());
        // Relative to the package root; nothing outside it.
        const std::optional<QString> name =
            ZIPExtractor::safeEntryPath(target.startsWith(u'/') ? target.mid(1) : target);
        if (name && !target.contains(QLatin1StringView("://")) && contains(*name))
            return *name;
    }
    return usual;
}

QByteArray ZIPPackage::read(const QString& name) {
    std::unique_ptr<Entry> entry = open(name);
    QByteArray bytes;
    char buffer[64 * 1024];
    for (;;) {
        const qint64 n = entry->read(buffer, sizeof buffer);
        if (n <= 0)
            break;
        bytes.append(buffer, n);
    }
    entry->throwIfFailed();
    return bytes;
}

ZIPPackage::Entry::Entry(std::unique_ptr<State> state) : m_state(std::move(state)) {}

ZIPPackage::Entry::~Entry() = default;

bool ZIPPackage::Entry::atEnd() const {
    return (m_state->finished || !m_failure.isEmpty()) && QIODevice::bytesAvailable() == 0;
}

void ZIPPackage::Entry::throwIfFailed() const {
    if (!m_failure.isEmpty())
        throw ZIPExtractorError::extractionFailed(m_failure);
}

qint64 ZIPPackage::Entry::readData(char* data, qint64 maxSize) {
    if (!m_failure.isEmpty())
        return -1;
    if (m_state->finished)
        return -1; // the end
    const qint64 n = m_state->reader->read(data, maxSize);
    if (n < 0) {
        m_failure = m_state->reader->failure();
        return -1;
    }
    if (n == 0) {
        m_state->finished = true;
        return -1; // the end, its size and CRC checked
    }
    return n;
}
