// What the document fuzz targets share: a private temporary folder, and an input made into a file.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <cstdio>
#include <cstdlib>

namespace docsfuzz {

[[noreturn]] inline void fail(const char* what, const QString& detail = {}) {
    std::fprintf(stderr, "document fuzz: %s %s\n", what, detail.toUtf8().constData());
    std::abort();
}

// The input file's folder, and the one the converters' working folders go to (TMPDIR is set to it
// before Qt reads it), so that one left behind is seen.
inline const QString& folder() {
    static QTemporaryDir dir;
    static const QString path = dir.path();
    return path;
}

inline QString writeFile(const QString& name, const QByteArray& bytes) {
    const QString path = folder() + u'/' + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        fail("cannot write", path);
    return path;
}

// A package from the input: an input that is a ZIP archive already ("PK" first) is used as it is;
// otherwise it is read as part name, NUL, part content, NUL, ... and those parts are stored in a
// new archive, so that the fuzzer works on the XML rather than on compressed bytes.
inline QString packageFile(const QByteArray& input, const QString& fileName) {
    if (input.startsWith("PK"))
        return writeFile(fileName, input);
    const QString path = folder() + u'/' + fileName;
    QFile::remove(path);
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdCreate))
        fail("cannot create", path);
    const QList<QByteArray> pieces = input.split('\0');
    for (qsizetype i = 0; i + 1 < pieces.size(); i += 2) {
        QuaZipFile part(&zip);
        // Stored, not deflated: the entry's bytes are the fuzzer's.
        if (!part.open(QIODevice::WriteOnly, QuaZipNewInfo(QString::fromUtf8(pieces[i])), nullptr, 0, 0))
            continue; // a name the archive cannot hold
        part.write(pieces[i + 1]);
        part.close();
    }
    zip.close();
    return path;
}

// Names in the folder besides the input file: what a conversion left behind.
inline QStringList leftBehind(const QString& input) {
    QStringList names = QDir(folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    names.removeAll(QFileInfo(input).fileName());
    return names;
}

} // namespace docsfuzz
