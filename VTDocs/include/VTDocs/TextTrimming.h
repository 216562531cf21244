#pragma once

#include <QString>

// The module's trimming rules: white space and line breaks, line breaks only, or spaces and tabs only.
namespace TextTrimming {

// Inline: the post-processor asks these of every character of a document.
inline bool isLineBreak(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}
inline bool isSpaceOrTab(QChar c) {
    const char16_t u = c.unicode();
    if (u < 0x80)
        return u == u'\t' || u == u' ';
    return c.category() == QChar::Separator_Space;
}

QString trimmed(const QString& text);
// As trimmed(), without a copy of the text.
void trimInPlace(QString& text);
// Runs of three or more line feeds become two, in place and in one pass (a whole document's text).
void collapseBlankLineRuns(QString& text);
QString lineTrimmed(const QString& text);
QString spaceTrimmed(const QString& text);

} // namespace TextTrimming
