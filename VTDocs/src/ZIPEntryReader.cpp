/*
 * Unpacks the archive's current entry with zlib, while QuaZipFile hands over only its raw bytes.
 * The constructor refuses an entry by its header fields, then opens it and sets up the inflater;
 * read() takes raw bytes through refill(), inflates or copies them, and has withinLimits() pass
 * the result before it is counted. State carries the progress from call to call, and a failure
 * stays, so later reads return -1. The archive must stand on the entry at construction, and the
 * caller's total must outlive the reader.
 */
#include "ZIPEntryReader.h"

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>

#include <zlib.h>

#include <memory>

namespace {

constexpr int stored = 0;
constexpr int deflated = Z_DEFLATED;

QString tooBig(const ZIPExtractor::Limits& limits) {
    return QStringLiteral("the archive unpacks to more than %1 bytes").arg(limits.maximumTotalSize);
}

QString tooDense(const QString& name, const ZIPExtractor::Limits& limits) {
    return QStringLiteral("entry \"%1\" unpacks to more than %2 times its size").arg(name).arg(limits.maximumRatio);
}

} // namespace

struct ZIPEntryReader::State {
    QString name;
    ZIPExtractor::Limits limits;
    qint64* total = nullptr;
    QuaZipFile file;
    int method = stored;
    qint64 declaredSize = 0;
    quint32 declaredCRC = 0;
    qint64 compressedLeft = 0; // raw bytes still to come from the archive
    qint64 consumed = 0;       // raw bytes taken so far
    qint64 produced = 0;
    quint32 crc = 0;
    z_stream stream{};
    bool inflating = false;
    bool finished = false;
    // Left unset and no larger than the entry: a deck opens thousands of parts of a few hundred
    // bytes, and clearing a full-size buffer for each took more time than inflating them.
    std::unique_ptr<char[]> input;
    qint64 inputSize = 0;
    QString failure;

    explicit State(QuaZip* zip) : file(zip) {}

    // Keeps the first reason only. The constant -1 lets read() return this call directly, and
    // withinLimits() turns it into false by comparing it with 0.
    qint64 fail(const QString& why) {
        if (failure.isEmpty())
            failure = why;
        return -1;
    }
    QString damaged() const { return QStringLiteral("entry \"%1\" is damaged").arg(name); }

    // Raw bytes for the inflater or the stored copy; false on a read failure.
    bool refill() {
        const qint64 want = qMin<qint64>(inputSize, compressedLeft);
        const qint64 n = want > 0 ? file.read(input.get(), want) : 0;
        // Getting nothing while bytes are still owed means a cut-off archive, so it counts as a
        // failure and not as an end.
        if (n < 0 || (want > 0 && n == 0))
            return false;
        compressedLeft -= n;
        consumed += n;
        stream.next_in = reinterpret_cast<Bytef*>(input.get());
        stream.avail_in = uInt(n);
        return true;
    }

    // Every limit, on the bytes really unpacked.
    bool withinLimits(qint64 more) {
        if (produced + more > declaredSize)
            return fail(damaged()) == 0; // more than the entry declares
        if (*total + more > limits.maximumTotalSize)
            return fail(tooBig(limits)) == 0;
        // The raw bytes taken so far set the allowance: with a ratio of 100 and 65536 bytes
        // consumed, output past 6553600 bytes is refused. Up to ratioGrace the ratio is not looked
        // at.
        if (produced + more > ratioGrace && produced + more > qint64(limits.maximumRatio) * qMax<qint64>(consumed, 1))
            return fail(tooDense(name, limits)) == 0;
        return true;
    }
};

ZIPEntryReader::Listing ZIPEntryReader::currentListing(QuaZip& zip) {
    // The header's fields only: QuaZip's whole file info also converts the entry's date to local
    // time, a time-zone look-up for each of a deck's thousands of parts.
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(zip.getUnzFile(), &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        throw ZIPExtractorError::extractionFailed(QStringLiteral("the archive is damaged"));
    return Listing{Header{info.flag, info.compression_method, qint64(info.compressed_size),
                          qint64(info.uncompressed_size), info.crc},
                   info.size_filename, info.external_fa};
}

ZIPEntryReader::ZIPEntryReader(QuaZip& zip, const QString& name, const ZIPExtractor::Limits& limits, qint64& total)
    : ZIPEntryReader(zip, currentListing(zip).header, name, limits, total) {}

ZIPEntryReader::ZIPEntryReader(QuaZip& zip, const Header& info, const QString& name, const ZIPExtractor::Limits& limits,
                               qint64& total)
    : d(std::make_unique<State>(&zip)) {
    d->name = name;
    d->limits = limits;
    d->total = &total;
    if (info.flag & 1)
        throw ZIPExtractorError::extractionFailed(
            QStringLiteral("entry \"%1\" cannot be read (damaged or encrypted)").arg(name));
    if (info.method != stored && info.method != deflated)
        throw ZIPExtractorError::extractionFailed(
            QStringLiteral("entry \"%1\" uses a compression method that is not supported").arg(name));
    // The declared sizes decide before a byte is read.
    d->declaredSize = info.uncompressedSize;
    d->declaredCRC = quint32(info.crc);
    // A declared size beyond the range of qint64 arrives here as a negative number. total already
    // holds the earlier entries: with a limit of 1000 and 900 spent, an entry declaring 101 is
    // refused.
    if (d->declaredSize < 0 || total + d->declaredSize > limits.maximumTotalSize)
        throw ZIPExtractorError::extractionFailed(tooBig(limits));
    if (d->declaredSize > ratioGrace &&
        d->declaredSize > qint64(limits.maximumRatio) * qMax<qint64>(info.compressedSize, 1))
        throw ZIPExtractorError::extractionFailed(tooDense(name, limits));

    int method = 0;
    int level = 0;
    // The last argument opens the entry raw, so file delivers the compressed bytes as they stand.
    // Without it QuaZip would inflate them itself, and consumed could not be counted here.
    if (!d->file.open(QIODevice::ReadOnly, &method, &level, true))
        throw ZIPExtractorError::extractionFailed(
            QStringLiteral("entry \"%1\" cannot be read (damaged or encrypted)").arg(name));
    d->method = method;
    d->compressedLeft = info.compressedSize;
    d->crc = quint32(crc32(0, nullptr, 0));
    if (d->method == deflated) {
        // A 300-byte entry gets 300 bytes, a 5 MB one 65536, and an empty one 1.
        d->inputSize = qBound(qint64(1), d->compressedLeft, qint64(64 * 1024));
        d->input.reset(new char[size_t(d->inputSize)]);
        // Negative window bits mean bare deflate data, which is what a ZIP entry holds; with
        // positive ones zlib would look for its own header and fail.
        if (inflateInit2(&d->stream, -MAX_WBITS) != Z_OK)
            throw ZIPExtractorError::extractionFailed(d->damaged());
        d->inflating = true;
    }
}

ZIPEntryReader::~ZIPEntryReader() {
    if (d->inflating)
        inflateEnd(&d->stream);
    if (d->file.isOpen())
        d->file.close();
}

QString ZIPEntryReader::failure() const {
    return d->failure;
}

qint64 ZIPEntryReader::read(char* data, qint64 maxSize) {
    if (!d->failure.isEmpty())
        return -1;
    if (d->finished || maxSize <= 0)
        return 0;
    qint64 n = 0;
    if (d->method == stored) {
        if (d->compressedLeft > 0) {
            n = d->file.read(data, qMin(maxSize, d->compressedLeft));
            if (n <= 0)
                return d->fail(d->damaged());
            d->compressedLeft -= n;
            d->consumed += n;
        }
    } else {
        // Small rounds, each checked, so that a bomb stops within one round.
        constexpr qint64 round = 256 * 1024;
        while (n < maxSize && !d->finished) {
            // refill() writes from the start of input, so it may run only once the inflater has
            // used up everything in there.
            if (d->stream.avail_in == 0 && d->compressedLeft > 0 && !d->refill())
                return d->fail(d->damaged());
            const uInt room = uInt(qMin(maxSize - n, round));
            d->stream.next_out = reinterpret_cast<Bytef*>(data + n);
            d->stream.avail_out = room;
            const int status = inflate(&d->stream, Z_NO_FLUSH);
            const qint64 made = qint64(room - d->stream.avail_out);
            n += made;
            if (status == Z_STREAM_END)
                d->finished = true;
            else if ((status != Z_OK && status != Z_BUF_ERROR) ||
                     (made == 0 && d->stream.avail_in == 0 && d->compressedLeft == 0))
                return d->fail(d->damaged()); // broken, or the stream ends before its end mark
            // produced is not raised until the loop is over, so n must span all rounds of this
            // call: with 1000000 bytes produced earlier, two full rounds are checked as 1524288.
            if (!d->withinLimits(n))
                return -1;
        }
    }
    if (!d->withinLimits(n))
        return -1;
    d->produced += n;
    *d->total += n;
    d->crc = quint32(crc32(d->crc, reinterpret_cast<const Bytef*>(data), uInt(n)));
    // Stored data has no end mark; running out of raw bytes ends it.
    if (d->method == stored && d->compressedLeft == 0)
        d->finished = true;
    // When this check fails the last bytes are answered with -1, but those of earlier calls are
    // already with the caller, who has to discard them. An entry shorter than declared is caught
    // here, since withinLimits() sees only an excess.
    if (d->finished) {
        if (d->produced != d->declaredSize || d->crc != d->declaredCRC)
            return d->fail(d->damaged());
        if (n == 0)
            return 0;
    }
    return n;
}
