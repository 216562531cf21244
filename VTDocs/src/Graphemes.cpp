#include "Graphemes.h"

#include <QTextBoundaryFinder>

#include <algorithm>

// Below U+0300 every character is a grapheme of its own except a CR before an LF: the Unicode
// rules join nothing else there (combining marks start at U+0300). Most text is such, and the
// boundary finder costs far more than this count.
qsizetype Graphemes::graphemeCount(const QString& text) {
    const char16_t* const begin = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype n = text.size();
    char16_t highest = 0;
    qsizetype returns = 0;
    for (qsizetype i = 0; i < n; ++i) { // without early exits, so that it runs on vectors
        highest = std::max(highest, begin[i]);
        returns += begin[i] == u'\r' ? 1 : 0;
    }
    if (highest >= 0x300) {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        qsizetype count = 0;
        while (finder.toNextBoundary() > 0)
            ++count;
        return count;
    }
    qsizetype joined = 0;
    for (qsizetype i = 1; returns > 0 && i < n; ++i)
        joined += begin[i] == u'\n' && begin[i - 1] == u'\r' ? 1 : 0;
    return n - joined;
}
