/*
 * Checks a file's size against a cap in bytes and reads the file within it. read() starts with
 * fits(), which turns away missing and non-regular files before it compares sizes; both compare
 * through allows(), which logs each refusal to the console. Failure is false or an empty optional,
 * with the reason in why if the caller passed one.
 */
#include "VTDocs/FileLimits.h"

#include "platform/Console.h"

#include <QFile>
#include <QFileInfo>

namespace FileLimits {

namespace {

bool fail(QString* why, const QString& text) {
    if (why)
        *why = text;
    return false;
}

QString tooLarge(qint64 cap) {
    // The shift drops the remainder, so a cap of 1572864 bytes is reported as 1 MB.
    return QStringLiteral("The file is larger than %1 MB.").arg(cap >> 20);
}

} // namespace

bool allows(qint64 size, qint64 cap, const QString& what) {
    if (size >= 0 && size <= cap)
        return true;
    Console::line(QStringLiteral("%1 of %2 bytes refused: the limit is %3 bytes").arg(what).arg(size).arg(cap));
    return false;
}

bool fits(const QString& path, qint64 cap, const QString& what, QString* why) {
    const QFileInfo info(path);
    if (!info.exists())
        return fail(why, QStringLiteral("The file does not exist."));
    if (!info.isFile())
        return fail(why, QStringLiteral("It is not a regular file."));
    if (!allows(info.size(), cap, what))
        return fail(why, tooLarge(cap));
    return true;
}

std::optional<QByteArray> read(const QString& path, qint64 cap, const QString& what, QString* why) {
    if (!fits(path, cap, what, why))
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(why, file.errorString());
        return std::nullopt;
    }
    QByteArray bytes;
    bytes.reserve(qsizetype(qMin(file.size(), cap)));
    // In pieces, never more than one byte past the cap: the file may have grown since.
    constexpr qint64 piece = qint64(1) << 20;
    while (true) {
        const qsizetype had = bytes.size();
        // With a cap of 10 the first pass asks for 11 bytes; if all 11 arrive, want becomes 0 and
        // the loop ends, leaving the extra byte for allows() to refuse.
        const qint64 want = qMin(piece, cap + 1 - had);
        if (want <= 0)
            break;
        bytes.resize(had + qsizetype(want));
        const qint64 n = file.read(bytes.data() + had, want);
        if (n < 0) {
            fail(why, file.errorString());
            return std::nullopt;
        }
        bytes.resize(had + qsizetype(n));
        if (n == 0)
            break;
    }
    if (!allows(bytes.size(), cap, what)) {
        fail(why, tooLarge(cap));
        return std::nullopt;
    }
    return bytes;
}

} // namespace FileLimits
