// What a line of extracted text is: list item, heading, table row, lone bullet or continuation.
#include "TextPostProcessorInternal.h"

#include "VTDocs/TextTrimming.h"

#include <QSet>

namespace TextPostProcessing {

namespace {

#define FIXED_PATTERN(name, source) thread_local static const QRegularExpression name = pattern(source)

// Prefix tests only look at the start of a line; a window keeps them cheap on a growing paragraph.
constexpr qsizetype kPrefixWindow = 4096;

// The space-trimmed line, cut to its first kPrefixWindow units.
QString trimmedHead(const QString& line) {
    qsizetype begin = 0;
    qsizetype end = line.size();
    while (begin < end && TextTrimming::isSpaceOrTab(line[begin]))
        ++begin;
    while (end > begin && TextTrimming::isSpaceOrTab(line[end - 1]))
        --end;
    return line.mid(begin, std::min(end - begin, kPrefixWindow));
}

bool isOneOf(const QString& word, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (word == QLatin1String(w))
            return true;
    return false;
}

const std::initializer_list<const char*> kSectionKeywords = {
    "team",       "pricing",         "contact",           "summary",    "overview",    "scope",
    "abstract",   "introduction",    "conclusion",        "background", "methodology", "results",
    "discussion", "recommendations", "executive summary", "objectives", "approach"};
const std::initializer_list<const char*> kLineConnectors = {"of",   "in", "for", "with", "by",  "to",
                                                            "from", "on", "and", "or",   "but", "as"};
const std::initializer_list<const char*> kListConnectors = {"and", "or", "but",  "of", "in", "for",  "with",
                                                            "by",  "to", "from", "on", "as", "that", "which"};

// Where the item text of a trimmed list line starts (after its marker), or 0 without a marker.
qsizetype listItemTextStart(const QString& trimmed) {
    FIXED_PATTERN(bullet, "^[\\*\\-\\+\\•●o]\\s+");
    FIXED_PATTERN(checkbox, "^\\[[ xX]\\]\\s+");
    FIXED_PATTERN(ordered, "^(?:\\d+|[a-zA-Z]|[ivxlcdmIVXLCDM]+)\\.\\s+");
    const QString head = trimmed.left(kPrefixWindow);
    for (const QRegularExpression* re : {&bullet, &checkbox, &ordered}) {
        const QRegularExpressionMatch m = re->match(head);
        if (m.hasMatch())
            return m.capturedEnd(0);
    }
    return 0;
}

} // namespace

bool isListLine(const QString& line) {
    FIXED_PATTERN(
        re, "^[•●★○▪▫◦□◆◇▸►▶▹▻▷✓✗❖✦✧➢⁃\\-*+o]\\s|^\\d+\\.\\s|^[a-zA-Z]\\.\\s|^[ivxlcdmIVXLCDM]+\\.\\s|^\\[[ xX]\\]\\s");
    return matches(re, trimmedHead(line));
}

bool isLikelyHeader(const QString& line) {
    FIXED_PATTERN(numbered, "^\\d+(\\.\\d+)*[\\s:\\-]+.{3,120}$");
    FIXED_PATTERN(section, "^(Section|Chapter|Part)\\s+\\d+[:\\-]?\\s+.{3,120}$");
    FIXED_PATTERN(figure, "^(Figure|Table|Chart|Graph|Image|Exhibit|Diagram|Illustration)\\s+\\d");
    FIXED_PATTERN(shape, "^[\\p{Lu}\\p{Lt}0-9][\\p{L}\\p{N}\\s\\p{Pd}:(),'&*_/%+-]*$");

    const QString t = TextTrimming::trimmed(line);
    if (startsUpper(t) && isOneOf(t.toLower(), kSectionKeywords))
        return true;
    if (matches(numbered, t) || matches(section, t) || matches(figure, t))
        return true;
    const int w = wordCount(t);
    const qsizetype length = graphemeCount(t);
    if (w <= 3 && startsUpper(t) && length <= 30 && !t.endsWith(u'.') && !t.endsWith(u'?') && !t.endsWith(u'!'))
        return true;
    if (length < 3 || !matches(shape, t))
        return false;
    if (length >= 100 || endsInSentenceEnd(t) || w == 0 || w > 12)
        return false;
    const bool titleCase = isTitleCase(t, w);
    if (readsLikeSentence(t, w) && !titleCase)
        return false;
    if (t == t.toUpper())
        return true;
    return titleCase || w < 5;
}

bool isTitleCase(const QString& text, int words) {
    if (words == 0 || words >= 16)
        return false;
    int counted = 0;
    int capitalised = 0;
    for (const QString& piece : text.split(u' ', Qt::SkipEmptyParts)) {
        ++counted;
        if (startsUpper(piece))
            ++capitalised;
    }
    return counted > 0 && double(capitalised) / counted >= 0.7;
}

bool readsLikeSentence(const QString& text, int w) {
    if (w == 1 && graphemeCount(text) < 15)
        return false;
    if (text.endsWith(u'.') || text.endsWith(u'?')) {
        if (w > 3)
            return true;
    } else if (w > 15 || (w >= 4 && text.endsWith(u'!'))) {
        return true;
    }
    if (w < 5)
        return false;
    const QList<uint> points = text.toUcs4();
    bool hasLower = false;
    for (uint p : points)
        if (QChar::isLower(p)) {
            hasLower = true;
            break;
        }
    if (!hasLower || text.startsWith(u'\u2022') || text.startsWith(u'*') || text.startsWith(u'-'))
        return false;
    const LetterCaseProfile profile = letterCaseProfile(text);
    return profile.letters >= 11 && profile.lowerShare > 0.45;
}

LetterCaseProfile letterCaseProfile(const QString& text) {
    int letters = 0;
    int upper = 0;
    int lower = 0;
    for (uint p : text.toUcs4()) {
        if (!QChar::isLetter(p))
            continue;
        ++letters;
        upper += QChar::isUpper(p);
        lower += QChar::isLower(p);
    }
    if (letters == 0)
        return {};
    return {letters, double(upper) / letters, double(lower) / letters};
}

bool isTableRow(const QString& line) {
    FIXED_PATTERN(threeNumbers, "\\b\\d+\\.?\\d*\\s+\\d+\\.?\\d*\\s+\\d+\\.?\\d*");
    FIXED_PATTERN(labelTwoNumbers, "^[A-Za-z\\s]+\\s+\\d+(?:\\.\\d+)?\\s+\\d+(?:\\.\\d+)?\\s*$");
    FIXED_PATTERN(piped, "^\\|.+\\|.+\\|");
    FIXED_PATTERN(twoPairs, "^.+:\\s+\\d+(?:\\.\\d+)?\\s+.+:\\s+\\d+(?:\\.\\d+)?");
    const QString t = TextTrimming::spaceTrimmed(line);
    if (t.count(u'\t') >= 2 || t.count(u'|') >= 2)
        return true;
    return matches(threeNumbers, t) || matches(labelTwoNumbers, t) || matches(piped, t) || matches(twoPairs, t);
}

bool continuesLine(const QString& previous, const QString& next) {
    if (previous.isEmpty() || next.isEmpty())
        return false;
    const bool previousEnds = endsInSentenceEnd(previous);
    if (startsUpper(next) && previousEnds)
        return false;
    if (next == next.toUpper() && wordCount(next) < 5)
        return false;
    if (startsLower(next) && !previousEnds)
        return true;
    return isOneOf(lastSpaceWord(previous).toLower(), kLineConnectors);
}

bool continuesFormula(const QString& previous, const QString& next) {
    FIXED_PATTERN(definition, "^[A-Z]\\s*\\([^)]+\\)\\s*=");
    const QString t = TextTrimming::spaceTrimmed(next);
    if (matches(definition, t))
        return false;
    if (t.startsWith(QLatin1String("where ")) || t.startsWith(QLatin1String("and ")) ||
        t.startsWith(QLatin1String("with ")))
        return true;
    return continuesLine(previous, next);
}

bool continuesListItem(const QString& previous, const QString& next) {
    FIXED_PATTERN(namedNumber, "^[A-Z][a-z]+ \\d+");
    FIXED_PATTERN(sentenceStart, "^(The|This|In|For|With|By|To|From|On|At|Of|As)\\s+[A-Z]");
    FIXED_PATTERN(connective, "^(However|Therefore|Moreover|Furthermore|Additionally|Similarly|Conversely|"
                              "Nevertheless|Meanwhile)\\s");
    FIXED_PATTERN(citation, "\\[\\d+(?:,\\s*\\d+)*\\]");
    const QString t = TextTrimming::spaceTrimmed(next);
    if (t.isEmpty() || isListLine(next) || isLikelyHeader(t) || t.startsWith(QLatin1String("--- Page")))
        return false;
    if (matches(namedNumber, t) || matches(sentenceStart, t) || matches(connective, t))
        return false;
    // Only the end of the item text matters here, so it is located by index rather than copied: a list
    // item that keeps growing stays linear.
    qsizetype begin = 0;
    qsizetype end = previous.size();
    while (begin < end && TextTrimming::isSpaceOrTab(previous[begin]))
        ++begin;
    while (end > begin && TextTrimming::isSpaceOrTab(previous[end - 1]))
        --end;
    const qsizetype from = begin + listItemTextStart(previous.mid(begin, std::min(end - begin, kPrefixWindow)));
    if (from > begin) {
        const qsizetype lineEnd = previous.indexOf(u'\n', from);
        if (lineEnd >= 0 && lineEnd < end)
            end = lineEnd;
    }
    const QStringView c = QStringView(previous).mid(from, end - from);
    const bool itemEnds = endsInSentenceEnd(c);
    if (startsLower(t) && !itemEnds)
        return true;
    if (isOneOf(lastSpaceWord(c).toLower(), kListConnectors))
        return true;
    if (t.contains(u'[') && t.contains(u']'))
        return matches(citation, t);
    return false;
}

bool isBareBullet(const QString& line) {
    FIXED_PATTERN(bare, "^[•●★○▪▫◦□◆◇▸►▶▹▻▷✓✗❖✦✧➢⁃\\-*+o]$|^[•●★○▪▫◦□◆◇▸►▶▹▻▷✓✗❖✦✧➢⁃\\-*+o]\\s*$");
    const QString t = TextTrimming::spaceTrimmed(line);
    return matches(bare, t);
}

bool canFollowBullet(const QString& line) {
    const QString t = TextTrimming::spaceTrimmed(line);
    if (t.isEmpty() || isListLine(line) || isLikelyHeader(t) || t.startsWith(QLatin1String("--- Page")))
        return false;
    const qsizetype length = graphemeCount(t);
    if (t.contains(u':') && length <= 199)
        return true;
    return length >= 11 && length <= 299 && !t.contains(u'\n');
}

QString listItemText(const QString& line) {
    const QString t = TextTrimming::spaceTrimmed(line);
    const qsizetype start = listItemTextStart(t);
    if (start == 0)
        return t;
    // The item text runs to the end of its line.
    const qsizetype end = t.indexOf(u'\n', start);
    return t.mid(start, end < 0 ? -1 : end - start);
}

QStringList captureGroups(const QRegularExpressionMatch& match, int first, int last) {
    QStringList groups;
    for (int i = first; i <= last; ++i)
        groups.append(match.captured(i));
    return groups;
}

} // namespace TextPostProcessing
