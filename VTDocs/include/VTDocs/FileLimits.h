#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Size caps for the documents read whole into memory, checked on the file's size before a byte is
// read (a sparse file of gigabytes costs nothing on disk) and again on the bytes really read (a
// file that grows, a device behind a link).
namespace FileLimits {

// Text read as it is (plain text, HTML, an RTF read as raw text): far beyond any model's context.
inline constexpr qint64 textBytes = qint64(64) << 20;
// Documents whose bytes are mostly pictures and fonts (PDF, RTF): their text is a small part.
inline constexpr qint64 documentBytes = qint64(512) << 20;

// Whether `size` bytes may be read under `cap`; otherwise one console line gives the size, the
// cap and what was refused (`what`, such as "Text file").
bool allows(qint64 size, qint64 cap, const QString& what);

// The whole of a regular file of at most `cap` bytes, or nothing: no such file, not a regular
// file, unreadable, or past the cap (said on the console by allows()); `why` then tells which.
std::optional<QByteArray> read(const QString& path, qint64 cap, const QString& what, QString* why = nullptr);

// Whether the file at `path` is a regular file within `cap` (its size from the file system).
bool fits(const QString& path, qint64 cap, const QString& what, QString* why = nullptr);

} // namespace FileLimits
