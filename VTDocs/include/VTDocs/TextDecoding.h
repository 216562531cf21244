#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Strict decoders: each either reads the whole content or gives nothing.
namespace TextDecoding {

// A leading byte-order mark is dropped.
std::optional<QString> utf8(const QByteArray& bytes);
// Seven-bit bytes only.
std::optional<QString> ascii(const QByteArray& bytes);
// Only with a byte-order mark: without one almost any even-length file would "decode" into garbage.
// Content that starts with the UTF-32 little-endian mark is left to the UTF-32 reading.
std::optional<QString> utf16(const QByteArray& bytes);
std::optional<QString> utf32(const QByteArray& bytes);
// UTF-16 without a byte-order mark, told by its NUL bytes: the high bytes of Latin characters,
// spaces and punctuation fall on one side of each pair (odd offsets little-endian, even ones
// big-endian) and almost never on the other. Text without such characters (all CJK) is not told.
std::optional<QString> utf16WithoutMark(const QByteArray& bytes);
// NUL bytes, which no text of a single-byte encoding or UTF-8 holds: one in the first 8 KiB, or
// more than one byte in a thousand of them anywhere.
bool holdsNULs(const QByteArray& bytes);
// Every byte is a character.
QString latin1(const QByteArray& bytes);
// Fails on the five bytes that code page 1252 leaves undefined.
std::optional<QString> windows1252(const QByteArray& bytes);
QString macRoman(const QByteArray& bytes);

// Any code page ICU knows by name ("windows-1252", "IBM437", "Shift_JIS"); nothing when unknown or
// when the bytes are not valid in it.
std::optional<QString> codePage(const QByteArray& bytes, const QByteArray& name);

} // namespace TextDecoding
