/*
 * Counts characters as a reader sees them and picks the first usable entry from a URI list.
 */
#include "common/TextHelpers.h"

#include <QList>
#include <QTextBoundaryFinder>

namespace focustext {

qsizetype graphemeCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // Each step ends one cluster, so "e" plus a combining accent counts as 1.
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QString firstUri(const QByteArray& uriList) {
    for (const QByteArray& line : uriList.split('\n')) {
        // Trimming also removes the carriage return of a CRLF line end.
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.isEmpty() && !trimmed.startsWith('#'))
            return QString::fromUtf8(trimmed);
    }
    return {};
}

} // namespace focustext
