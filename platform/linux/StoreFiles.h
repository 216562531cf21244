#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// File steps shared by the contact and notes stores: whole files only, never a half-written one.
namespace storefiles {

// The path of a file name inside a folder. Unlike QDir::filePath, a name that starts with ':'
// (or '/') still lands inside the folder: file names come from titles and from the disk.
QString joined(const QString& folder, const QString& fileName);

// Makes the folder with its parents; the reason when it cannot.
std::optional<QString> makeFolder(const QString& path);

enum class Created { yes, nameTaken };

// Writes a new file under that name in the folder without ever replacing one (the bytes go to a
// hidden temporary file first, which then takes the name only if it is free). Returns nameTaken
// when the name exists; sets the reason and returns none on any other failure.
std::optional<Created> createNew(const QString& folder, const QString& fileName, const QByteArray& bytes,
                                 QString* reason);

// Replaces a file's content atomically; the reason when it cannot (the old content then stays).
std::optional<QString> replaceAtomically(const QString& path, const QByteArray& bytes);

// The reason text of the last failed system call.
QString systemReason(int error);

} // namespace storefiles
