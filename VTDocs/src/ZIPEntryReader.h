#pragma once

#include "VTDocs/ZIPExtractor.h"

#include <QString>

#include <memory>

class QuaZip;

// Reads the current entry of an open archive, inflating it here so that every byte is counted:
// the entry may not unpack to more than it declares, nor (past a small grace) to more than
// maximumRatio times its compressed size, nor beyond what is left of the archive's total budget.
// Each limit is checked on the declared sizes before reading and again on the real bytes while
// reading, so an archive that lies about its sizes stops at the limit. The CRC-32 is checked at
// the end. The package reader and the extractor both read through it.
class ZIPEntryReader {
public:
    // Bytes an entry may unpack to before the ratio applies: small parts compress very well.
    static constexpr qint64 ratioGrace = qint64(1) << 20;

    // The fields of an entry's central header that decide how it is read.
    struct Header {
        unsigned long flag = 0;
        unsigned long method = 0;
        qint64 compressedSize = 0;
        qint64 uncompressedSize = 0;
        unsigned long crc = 0;
    };
    // The current entry's central header: the fields above and what a listing of the archive wants
    // too. Throws ZIPExtractorError extractionFailed when it cannot be read.
    struct Listing {
        Header header;
        unsigned long nameLength = 0;         // of the stored name
        unsigned long externalAttributes = 0; // a Unix file's mode in the upper half
    };
    static Listing currentListing(QuaZip& zip);

    // `total` counts the bytes unpacked so far across the archive; it grows with every read.
    // Throws ZIPExtractorError extractionFailed when the entry is refused before reading.
    ZIPEntryReader(QuaZip& zip, const QString& name, const ZIPExtractor::Limits& limits, qint64& total);
    // The same with the current entry's header as a listing of the archive read it, not read again.
    ZIPEntryReader(QuaZip& zip, const Header& header, const QString& name, const ZIPExtractor::Limits& limits,
                   qint64& total);
    ~ZIPEntryReader();
    ZIPEntryReader(const ZIPEntryReader&) = delete;
    ZIPEntryReader& operator=(const ZIPEntryReader&) = delete;

    // Bytes read into data (up to maxSize), 0 at the verified end, -1 on failure (see failure()).
    qint64 read(char* data, qint64 maxSize);
    // Empty while nothing went wrong.
    QString failure() const;

private:
    struct State;
    std::unique_ptr<State> d;
};
