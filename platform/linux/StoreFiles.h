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
// hidden temporary file ".new-XXXXXX" first, which then takes the name only if it is free, and is
// removed on every failure). Returns nameTaken when the name exists; sets the reason and returns
// none on any other failure.
std::optional<Created> createNew(const QString& folder, const QString& fileName, const QByteArray& bytes,
                                 QString* reason);

// Removes the temporary files that writes killed midway left in the folder (and the folders below
// it, when asked). A write holds a lock on its file until it ends, so one still under way is never
// touched. Returns how many it removed.
int removeStaleTemporaries(const QString& folder, bool withSubfolders);

// removeStaleTemporaries() of the folder the first time it is asked for in this process.
void removeStaleTemporariesOnce(const QString& folder, bool withSubfolders);

// Replaces a file's content atomically; the reason when it cannot (the old content then stays).
std::optional<QString> replaceAtomically(const QString& path, const QByteArray& bytes);

// The reason text of the last failed system call.
QString systemReason(int error);

} // namespace storefiles
