/*
 * Trims text at both ends and shortens runs of line feeds, either into a new string or in place.
 */
#include "VTDocs/TextTrimming.h"

namespace TextTrimming {

namespace {
template <typename Pred> QString trimWith(const QString& text, Pred strip) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && strip(text[begin]))
        ++begin;
    while (end > begin && strip(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}
} // namespace

QString trimmed(const QString& text) {
    return trimWith(text, [](QChar c) { return isLineBreak(c) || isSpaceOrTab(c); });
}

void trimInPlace(QString& text) {
    const auto blank = [](QChar c) { return isLineBreak(c) || isSpaceOrTab(c); };
    qsizetype end = text.size();
    while (end > 0 && blank(text[end - 1]))
        --end;
    // The end is cut before the front, so removing the front has fewer characters to move.
    text.truncate(end);
    qsizetype begin = 0;
    while (begin < text.size() && blank(text[begin]))
        ++begin;
    text.remove(0, begin);
}

void collapseBlankLineRuns(QString& text) {
    // No line feed comes right before the first run, so the count starts there.
    const qsizetype first = text.indexOf(QStringLiteral("\n\n\n"));
    if (first < 0)
        return;
    QChar* data = text.data();
    qsizetype kept = first;
    qsizetype run = 0;
    for (qsizetype i = first; i < text.size(); ++i) {
        run = data[i] == u'\n' ? run + 1 : 0;
        // Lets two line feeds of a run through, which is one empty line. In "a\n\n\n\nb" the units
        // at 1 and 2 stay, those at 3 and 4 are dropped and "b" lands at 3. Since kept never
        // passes i, no unread unit is overwritten.
        if (run <= 2)
            data[kept++] = data[i];
    }
    text.truncate(kept);
}

QString lineTrimmed(const QString& text) {
    return trimWith(text, isLineBreak);
}

QString spaceTrimmed(const QString& text) {
    return trimWith(text, isSpaceOrTab);
}

} // namespace TextTrimming
