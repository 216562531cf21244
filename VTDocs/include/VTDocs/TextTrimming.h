#pragma once

#include <QString>

// The module's trimming rules: white space and line breaks, line breaks only, or spaces and tabs only.
namespace TextTrimming {

bool isLineBreak(QChar c);
bool isSpaceOrTab(QChar c);

QString trimmed(const QString& text);
// As trimmed(), without a copy of the text.
void trimInPlace(QString& text);
// Runs of three or more line feeds become two, in place and in one pass (a whole document's text).
void collapseBlankLineRuns(QString& text);
QString lineTrimmed(const QString& text);
QString spaceTrimmed(const QString& text);

} // namespace TextTrimming
