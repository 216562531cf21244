#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <zlib.h>

// Writes a ZIP package of the given entries (name, bytes), compressed or stored, and with the
// 64-bit records of large archives if asked, for tests that build office files from their XML or
// rewrite real ones.
inline bool writePackage(const QString& path, const QList<QPair<QString, QByteArray>>& entries, bool stored = false,
                         bool zip64 = false) {
    QuaZip zip(path);
    zip.setZip64Enabled(zip64);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    for (const auto& [name, bytes] : entries) {
        QuaZipFile file(&zip);
        if (!file.open(QIODevice::WriteOnly, QuaZipNewInfo(name), nullptr, 0, stored ? 0 : Z_DEFLATED))
            return false;
        if (file.write(bytes) != bytes.size())
            return false;
        file.close();
    }
    zip.close();
    return zip.getZipError() == UNZ_OK;
}

// The entries of a real package, in stored order.
inline QList<QPair<QString, QByteArray>> readPackage(const QString& path) {
    QList<QPair<QString, QByteArray>> entries;
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdUnzip))
        return entries;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFile file(&zip);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        entries.append({zip.getCurrentFileName(), file.readAll()});
        file.close();
    }
    return entries;
}

// The package with one entry's bytes replaced (or added).
inline QList<QPair<QString, QByteArray>> withEntry(QList<QPair<QString, QByteArray>> entries, const QString& name,
                                                   const QByteArray& bytes) {
    for (auto& entry : entries) {
        if (entry.first == name) {
            entry.second = bytes;
            return entries;
        }
    }
    entries.append({name, bytes});
    return entries;
}

inline QList<QPair<QString, QByteArray>> withoutEntry(QList<QPair<QString, QByteArray>> entries, const QString& name) {
    entries.removeIf([&name](const auto& entry) { return entry.first == name; });
    return entries;
}

// The package with the uncompressed size of `entry` declared as `declared`, in its local header and
// in the central directory; false when either header was not found.
inline bool declareSize(QByteArray& bytes, const QByteArray& entry, quint32 declared) {
    int patched = 0;
    for (qsizetype at = bytes.indexOf(entry); at >= 0; at = bytes.indexOf(entry, at + 1)) {
        const bool central = at >= 46 && bytes.mid(at - 46, 4) == "PK\x01\x02";
        const bool local = at >= 30 && bytes.mid(at - 30, 4) == "PK\x03\x04";
        const qsizetype field = central ? at - 46 + 24 : local ? at - 30 + 22 : -1;
        if (field < 0)
            continue;
        for (int i = 0; i < 4; ++i)
            bytes[field + i] = char((declared >> (8 * i)) & 0xFF);
        ++patched;
    }
    return patched == 2;
}
