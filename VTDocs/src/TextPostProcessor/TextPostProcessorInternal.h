#pragma once

// The post-processor's inner operations: text helpers, the line tests, the header and footer
// scoring, the line classifier and the block analysis. Internal to the library; tests include it
// directly.

#include "../Graphemes.h"
#include "VTDocs/TextPostProcessor/TextPostProcessor.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <array>
#include <initializer_list>
#include <optional>
#include <vector>

namespace TextPostProcessing {

// ---- text helpers ----

// A fixed pattern with Unicode classes; a match that runs into the backtracking limit counts as no
// match, so a hostile megabyte line cannot stall a conversion.
QRegularExpression pattern(const char* source);
bool matches(const QRegularExpression& re, const QString& text);

// Character tests that let a line skip a pattern that cannot match it: each says whether a
// character could be one the pattern needs. Past ASCII any character could be (the pattern's
// Unicode classes judge those), so a skipped pattern is one that would not have matched.
inline bool isAsciiDigit(QChar c) {
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}
inline bool isAsciiLetter(QChar c) {
    const char16_t u = c.unicode() | 0x20;
    return u >= u'a' && u <= u'z';
}
inline bool isAsciiSpace(QChar c) {
    const char16_t u = c.unicode();
    return u == u' ' || (u >= 0x09 && u <= 0x0D);
}
// Past ASCII: a character of the class, or one Qt's tables do not know (the pattern library's
// tables may be newer), or half of a pair (outside the basic plane).
inline bool maybeOfCategories(QChar c, QChar::Category first, QChar::Category last) {
    const QChar::Category category = c.category();
    return (category >= first && category <= last) || category == QChar::Other_NotAssigned ||
           category == QChar::Other_Surrogate;
}
inline bool maybeSpace(QChar c) {
    if (c.unicode() < 0x80)
        return isAsciiSpace(c);
    return c.unicode() == 0x85 || maybeOfCategories(c, QChar::Separator_Space, QChar::Separator_Paragraph);
}
inline bool maybeDigit(QChar c) {
    if (c.unicode() < 0x80)
        return isAsciiDigit(c);
    return maybeOfCategories(c, QChar::Number_DecimalDigit, QChar::Number_DecimalDigit);
}
// Could end a word: anything but an ASCII letter, digit or underscore.
inline bool maybeNonWord(QChar c) {
    return c.unicode() >= 0x80 || !(isAsciiLetter(c) || isAsciiDigit(c) || c == u'_');
}
// Where leading ASCII white space ends, a digit could follow: a digit, or white space past ASCII.
inline bool maybeDigitAfterSpaces(QChar c) {
    return maybeDigit(c) || (c.unicode() >= 0x80 && maybeSpace(c));
}
bool startsWithAny(const QString& text, std::initializer_list<const char*> words);
bool holdsNonAscii(QStringView text);

// Splits at every line-break character, each on its own (CR LF gives an empty line between).
QStringList splitLines(const QString& text);

// The text as splitLines(text).join(u'\n') gives it: every line break a line feed; without a copy
// when they all are.
QString withLineFeeds(const QString& text);

// User-perceived characters.
using Graphemes::graphemeCount;
QString firstGrapheme(const QString& text);
QString lastGrapheme(QStringView text);
bool startsUpper(const QString& text);
bool startsLower(const QString& text);
bool endsInSentenceEnd(QStringView text);

// Pieces between runs of white space.
int wordCount(const QString& text);
// Last piece of a split at spaces, empty pieces dropped.
QString lastSpaceWord(QStringView text);

// ---- line tests ----

bool isListLine(const QString& line);
bool isLikelyHeader(const QString& line);
bool isTitleCase(const QString& text, int wordCount);
bool readsLikeSentence(const QString& text, int wordCount);

struct LetterCaseProfile {
    int letters = 0;
    double upperShare = 0;
    double lowerShare = 0;
};
LetterCaseProfile letterCaseProfile(const QString& text);

bool isTableRow(const QString& line);
bool continuesLine(const QString& previous, const QString& next);
bool continuesFormula(const QString& previous, const QString& next);
bool continuesListItem(const QString& previous, const QString& next);
bool isBareBullet(const QString& line);
bool canFollowBullet(const QString& line);
QString listItemText(const QString& line);
QStringList captureGroups(const QRegularExpressionMatch& match, int first, int last);

// ---- header and footer removal ----

struct EdgeLines {
    QStringList header; // from the top, position 0 first
    QStringList footer; // from the bottom, position 0 the last non-blank line
};
struct EdgeScores {
    std::array<double, 5> header{};
    std::array<double, 5> footer{};
};

// threads: at most this many (1 works on the calling thread alone); the result is the same.
QList<EdgeLines> edgeLines(const QStringList& pages, int threads = 4);
QList<EdgeScores> edgeLineScores(const QList<EdgeLines>& edges, int threads = 4);
// Levenshtein distance over user-perceived characters, each line cut to its first 1,000.
int editDistance(const QString& a, const QString& b);
double similarity(const QString& a, const QString& b);
QString keptLines(const QString& page, const EdgeScores& scores);
QStringList removeHeadersAndFooters(const QStringList& pages, int threads = 4);

// ---- blocks ----

using ContentBlockType = TextPostProcessor::ContentBlockType;

ContentBlockType classifyLine(const QString& line, const ProcessingConfig& config);
bool isHeaderLine(const QString& trimmedLine, const ProcessingConfig& config);
bool isMathematicalLine(const QString& line);
bool isCodeLine(const QString& line);
bool isCaptionLine(const QString& line);
bool isFormulaLine(const QString& trimmedLine);
QVariantMap analyzeBlockContent(const QStringList& lines, ContentBlockType type);
std::optional<QString> listType(const QString& line);
// "...under section" then "7. This requirement": a numbered line that goes on with the sentence the
// line before breaks off, not a list item.
bool continuesWrappedSentence(const QString& previous, const QString& line);

// ---- rendering ----

int headerLevel(const QString& trimmedLine);
QString joinParagraphLines(const QStringList& lines, const ProcessingConfig& config);
// The whole chain with the text cut into at most pieceCount pieces at page markers, worked at once;
// process() asks for several pieces only for long texts. Any count gives the same Markdown.
QString processedInPieces(QString rawText, const ProcessingConfig& config, int pieceCount);

// The rendered blocks' lines as joinBlocks lays them out, before the final clean-up.
QString joinedBlocks(const QList<TextPostProcessor::ContentBlock>& blocks);

} // namespace TextPostProcessing
