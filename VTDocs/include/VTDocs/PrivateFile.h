#pragma once

#include "VTDocs/FileType.h"

#include <QByteArray>
#include <QString>

// Temporary copies of user documents: created new (never over an existing file), readable and
// writable by the owner only.
namespace PrivateFile {

// "<temp dir>/<new UUID>.<extension>".
QString temporaryPath(const QString& extension);

// Creates the file at path with owner-only rights and writes the bytes; throws std::runtime_error
// with a plain description on failure, leaving no partial file behind.
void write(const QString& path, const QByteArray& data);

// Copies the regular file at source to a new owner-only file at destination; throws as write() does.
void copy(const QString& source, const QString& destination);

// Removes the file, ignoring a failure.
void remove(const QString& path);

} // namespace PrivateFile
