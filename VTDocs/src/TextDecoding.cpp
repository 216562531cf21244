/*
 * Turns raw bytes into text, one function per encoding, so that a caller can try them in turn and
 * take the first that fits. A decoder returns nothing when the bytes break its rules; latin1 and
 * macRoman give a meaning to every byte and cannot fail, so a strict encoding has to be tried
 * before them. The UTF decoders share one strict pass through Qt, with a surrogate check on top
 * for UTF-16. utf16 and utf32 need a byte order mark, while utf16WithoutMark and holdsNULs judge
 * by where and how often NUL bytes occur. No state is kept between calls.
 */
#include "VTDocs/TextDecoding.h"

#include <QStringDecoder>
#include <cstring>

namespace TextDecoding {

namespace {

// The error flag is only meaningful after the decoding, so the text is made first and dropped if
// any sequence was invalid.
std::optional<QString> strict(QStringConverter::Encoding encoding, const QByteArray& bytes) {
    // Stateless makes a sequence cut off at the end an error; otherwise the decoder would hold it
    // back for a next call that never comes.
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Windows-1252's 0x80 to 0x9F; 0 marks the undefined bytes.
constexpr char16_t cp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                     0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Mac OS Roman's 0x80 to 0xFF.
constexpr char16_t macRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7};

// The casts matter where char is signed: 0xFF would otherwise compare as -1 and no mark would be
// found.
bool startsWith(const QByteArray& bytes, std::initializer_list<unsigned char> prefix) {
    if (bytes.size() < qsizetype(prefix.size()))
        return false;
    qsizetype i = 0;
    for (unsigned char b : prefix) {
        if (static_cast<unsigned char>(bytes[i++]) != b)
            return false;
    }
    return true;
}

} // namespace

std::optional<QString> utf8(const QByteArray& bytes) {
    return strict(QStringConverter::Utf8, bytes);
}

// Below 0x80 ASCII and Latin 1 agree, so the Latin 1 conversion is exact once the loop has passed.
std::optional<QString> ascii(const QByteArray& bytes) {
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return std::nullopt;
    }
    return QString::fromLatin1(bytes);
}

namespace {

// Qt's decoder lets unpaired surrogates through.
std::optional<QString> strictUTF16(QStringConverter::Encoding encoding, const QByteArray& bytes) {
    std::optional<QString> text = strict(encoding, bytes);
    if (text) {
        for (qsizetype i = 0; i < text->size(); ++i) {
            const QChar c = text->at(i);
            // A high half followed by a low one is a whole pair: D83D DE00 passes, and the extra
            // step with the loop's own takes i behind both. DE00 alone, or D83D at the end of the
            // text, falls through to the refusal.
            if (c.isHighSurrogate() && i + 1 < text->size() && text->at(i + 1).isLowSurrogate()) {
                ++i;
                continue;
            }
            if (c.isSurrogate())
                return std::nullopt;
        }
    }
    return text;
}

} // namespace

// The UTF-32 little-endian mark begins with the UTF-16 one, so it is ruled out first; otherwise
// such a file would decode as UTF-16 with a NUL beside each ASCII character.
std::optional<QString> utf16(const QByteArray& bytes) {
    if (startsWith(bytes, {0xFF, 0xFE, 0x00, 0x00}))
        return std::nullopt;
    QStringConverter::Encoding encoding;
    if (startsWith(bytes, {0xFF, 0xFE}))
        encoding = QStringConverter::Utf16LE;
    else if (startsWith(bytes, {0xFE, 0xFF}))
        encoding = QStringConverter::Utf16BE;
    else
        return std::nullopt;
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    // The mark is cut off here, and the byte order it told is passed on explicitly.
    return strictUTF16(encoding, bytes.mid(2));
}

// ASCII characters in UTF-16 have a NUL as their high byte, at odd offsets in little-endian and at
// even ones in big-endian. "AB" as 41 00 42 00 counts two odd NULs and no even ones, so it is read
// as little-endian.
std::optional<QString> utf16WithoutMark(const QByteArray& bytes) {
    if (bytes.isEmpty() || bytes.size() % 2 != 0)
        return std::nullopt;
    qsizetype evenNULs = 0;
    qsizetype oddNULs = 0;
    for (qsizetype i = 0; i < bytes.size(); i += 2) {
        evenNULs += bytes[i] == 0;
        oddNULs += bytes[i + 1] == 0;
    }
    const qsizetype units = bytes.size() / 2;
    // One side at least a tenth NULs (a text in Greek or Cyrillic has its spaces there), the other
    // at most a tenth of that: UTF-32 and binary files have NULs on both sides.
    const auto oneSided = [units](qsizetype many, qsizetype few) {
        // With 1000 units, one side needs at least 100 NULs, and at exactly 100 the other side may
        // have 10. The products keep the test in integers.
        return many > 0 && many * 10 >= units && few * 10 <= many;
    };
    if (oneSided(oddNULs, evenNULs))
        return strictUTF16(QStringConverter::Utf16LE, bytes);
    if (oneSided(evenNULs, oddNULs))
        return strictUTF16(QStringConverter::Utf16BE, bytes);
    return std::nullopt;
}

// One NUL in the first 8192 bytes decides; further on, stray ones are tolerated up to about one in
// a thousand. A file of 50,000 bytes with a clean start needs 51. Empty input holds none, as the
// threshold is at least 1.
bool holdsNULs(const QByteArray& bytes) {
    if (QByteArrayView(bytes).first(qMin<qsizetype>(bytes.size(), 8192)).contains('\0'))
        return true;
    // memchr skips NUL-free runs many bytes at a time, and the count stops once it is decided.
    const qsizetype enough = bytes.size() / 1000 + 1;
    qsizetype found = 0;
    const char* at = bytes.constData();
    const char* const end = at + bytes.size();
    while (at < end && found < enough) {
        const void* nul = std::memchr(at, '\0', size_t(end - at));
        if (!nul)
            break;
        ++found;
        at = static_cast<const char*>(nul) + 1;
    }
    return found >= enough;
}

std::optional<QString> utf32(const QByteArray& bytes) {
    QStringConverter::Encoding encoding;
    if (startsWith(bytes, {0xFF, 0xFE, 0x00, 0x00}))
        encoding = QStringConverter::Utf32LE;
    else if (startsWith(bytes, {0x00, 0x00, 0xFE, 0xFF}))
        encoding = QStringConverter::Utf32BE;
    else
        return std::nullopt;
    // A length that is not a whole number of four-byte units cannot be UTF-32.
    if (bytes.size() % 4 != 0)
        return std::nullopt;
    return strict(encoding, bytes.mid(4));
}

QString latin1(const QByteArray& bytes) {
    return QString::fromLatin1(bytes);
}

// Only 0x80 to 0x9F differ from Latin 1, so the other bytes are their own code points. An
// undefined byte refuses the whole text and nothing is substituted for it.
std::optional<QString> windows1252(const QByteArray& bytes) {
    QString text;
    text.reserve(bytes.size());
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x80 && b < 0xA0) {
            const char16_t mapped = cp1252High[b - 0x80];
            if (mapped == 0)
                return std::nullopt;
            text.append(QChar(mapped));
        } else {
            text.append(QChar(b));
        }
    }
    return text;
}

// The table covers the whole upper half, so the index b - 0x80 stays within 0 to 127 and the
// function cannot fail.
QString macRoman(const QByteArray& bytes) {
    QString text;
    text.reserve(bytes.size());
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        text.append(b < 0x80 ? QChar(b) : QChar(macRomanHigh[b - 0x80]));
    }
    return text;
}

std::optional<QString> codePage(const QByteArray& bytes, const QByteArray& name) {
    // Both names go to the table above, so undefined bytes are refused in the same way whatever Qt
    // knows of the name.
    if (name.compare("windows-1252", Qt::CaseInsensitive) == 0 || name.compare("cp1252", Qt::CaseInsensitive) == 0)
        return windows1252(bytes);
    QStringDecoder decoder(name.constData(), QStringConverter::Flag::Stateless);
    // A name Qt has no converter for gives an invalid decoder, which must not be used to decode.
    if (!decoder.isValid())
        return std::nullopt;
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace TextDecoding
