// What a line of extracted text is: list item, heading, table row, lone bullet or continuation.
#include "TextPostProcessorInternal.h"

#include "VTDocs/TextTrimming.h"

#include <QSet>

namespace TextPostProcessing {

namespace {

// Classifies single lines by their wording, shape and letter case, and decides whether one line
// carries on another. Most tests pair a cheap look at a few characters with a regular expression;
// the cheap look may accept too much, but must not refuse what the expression would match. The
// tests build on one another: the list and header tests come first in deciding what may continue a
// list item or follow a lone bullet, and the formula test falls back on the one for plain lines.
// Nothing is kept between calls except the compiled patterns.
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
    // The ends are found by index first, so no more than the window is copied however long the
    // line has grown.
    return line.mid(begin, std::min(end - begin, kPrefixWindow));
}

// The comparison is exact and case-sensitive. The word lists are in lower case, so callers lower
// the word before asking.
bool isOneOf(const QString& word, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (word == QLatin1String(w))
            return true;
    return false;
}

// An entry has to equal the whole line, not just occur in it. One longer than "executive summary"
// would also need the length limit in isLikelyHeader raised.
const std::initializer_list<const char*> kSectionKeywords = {
    "team",       "pricing",         "contact",           "summary",    "overview",    "scope",
    "abstract",   "introduction",    "conclusion",        "background", "methodology", "results",
    "discussion", "recommendations", "executive summary", "objectives", "approach"};
const std::initializer_list<const char*> kLineConnectors = {"of",   "in", "for", "with", "by",  "to",
                                                            "from", "on", "and", "or",   "but", "as"};
// These are the line connectors plus "that" and "which", so a list item is carried on after two
// words that do not carry on a plain line.
const std::initializer_list<const char*> kListConnectors = {"and", "or", "but",  "of", "in", "for",  "with",
                                                            "by",  "to", "from", "on", "as", "that", "which"};

// Where the item text of a trimmed list line starts (after its marker), or 0 without a marker.
qsizetype listItemTextStart(const QString& trimmed) {
    // Each pattern is compiled the first time a thread gets here and then kept for that thread, so
    // no locking is needed.
    FIXED_PATTERN(bullet, "^[\\*\\-\\+\\•●o]\\s+");
    FIXED_PATTERN(checkbox, "^\\[[ xX]\\]\\s+");
    FIXED_PATTERN(ordered, "^(?:\\d+|[a-zA-Z]|[ivxlcdmIVXLCDM]+)\\.\\s+");
    if (trimmed.isEmpty())
        return 0;
    const QString head = trimmed.left(kPrefixWindow);
    const QChar first = head[0];
    // Each pattern is tried only where its first character could start the line.
    const bool bulletFirst = first.unicode() >= 0x80 || QStringView(u"*-+o").contains(first);
    const bool orderedFirst = maybeDigit(first) || isAsciiLetter(first);
    // The first match wins and its trailing blanks count as marker: "12. Text" gives 4, and "- [x]
    // done" gives 2, which leaves the checkbox in the item text.
    for (const QRegularExpression* re : {&bullet, &checkbox, &ordered}) {
        if ((re == &bullet && !bulletFirst) || (re == &checkbox && first != u'[') || (re == &ordered && !orderedFirst))
            continue;
        const QRegularExpressionMatch m = re->match(head);
        if (m.hasMatch())
            return m.capturedEnd(0);
    }
    return 0;
}

bool isRomanLetter(QChar c) {
    return QStringView(u"ivxlcdmIVXLCDM").contains(c);
}

// Whether a space-trimmed line could start with a list marker: a bullet and a space, digits, one
// letter or a run of Roman numerals and a full stop, or "[".
bool mayStartListItem(const QString& head) {
    if (head.isEmpty())
        return false;
    const QChar first = head[0];
    if (first.unicode() >= 0x80 || first == u'[' || isAsciiDigit(first))
        return true;
    if (QStringView(u"-*+o").contains(first) && head.size() > 1 && maybeSpace(head[1]))
        return true;
    if (!isAsciiLetter(first))
        return false;
    // For "xiv. Text" the run ends at index 3, where the full stop is found. For "mixed" it stops
    // at the "e", so the line is turned away without running the pattern.
    qsizetype end = 1;
    if (isRomanLetter(first))
        while (end < head.size() && isRomanLetter(head[end]))
            ++end;
    return (head.size() > 1 && head[1] == u'.') || (end < head.size() && head[end] == u'.');
}

// Whether the rest of a header candidate could be of the shape pattern's characters: letters,
// digits, white space, dashes and :(),'&*_/%+. An ASCII character outside them rules it out.
bool mayHaveHeaderShape(const QString& t) {
    if (t.isEmpty())
        return false;
    const QChar first = t[0];
    if (first.unicode() < 0x80 && !(isAsciiDigit(first) || (first >= u'A' && first <= u'Z')))
        return false;
    for (QChar c : t) {
        // Characters past ASCII are let through because the shape pattern knows letters, digits
        // and dashes by Unicode class; only the pattern can judge them.
        if (c.unicode() >= 0x80 || isAsciiLetter(c) || isAsciiDigit(c) || isAsciiSpace(c))
            continue;
        if (!QStringView(u"-:(),'&*_/%+").contains(c))
            return false;
    }
    return true;
}

// Three numbers in a row need three neighbouring words of an ASCII line: the first ending in a
// digit or full stop, the next two starting with a digit. A line past ASCII is left to the pattern.
bool mayHoldThreeNumbers(const QString& t) {
    if (holdsNonAscii(t))
        return true;
    int run = 0; // neighbouring words so far that fit
    qsizetype i = 0;
    const qsizetype n = t.size();
    while (i < n) {
        while (i < n && isAsciiSpace(t[i]))
            ++i;
        if (i == n)
            break;
        const qsizetype start = i;
        bool digit = false;
        for (; i < n && !isAsciiSpace(t[i]); ++i)
            digit = digit || isAsciiDigit(t[i]);
        const QChar last = t[i - 1];
        const bool startsDigit = isAsciiDigit(t[start]);
        const bool endsNumber = digit && (isAsciiDigit(last) || last == u'.');
        // For "10 20.5 30" the run goes 1, 2, 3. The third word only has to start with a digit, so
        // "30%" would do, while a second word such as "20%" breaks the run because no blank
        // follows its digits.
        if (run >= 1 && startsDigit) {
            if (++run >= 3)
                return true;
            if (!endsNumber)
                run = 0;
        } else {
            // A word that does not start with a digit may still end in a number, as "Q-1" does,
            // and so open a run.
            run = endsNumber ? 1 : 0;
        }
    }
    return false;
}

} // namespace

bool isListLine(const QString& line) {
    FIXED_PATTERN(
        re, "^[•●★○▪▫◦□◆◇▸►▶▹▻▷✓✗❖✦✧➢⁃\\-*+o]\\s|^\\d+\\.\\s|^[a-zA-Z]\\.\\s|^[ivxlcdmIVXLCDM]+\\.\\s|^\\[[ xX]\\]\\s");
    // Trimming takes the blank after a lone marker away, and the pattern demands one, so "•" by
    // itself is left to isBareBullet. For the same reason "3.5 metres" is not an item.
    const QString head = trimmedHead(line);
    return mayStartListItem(head) && matches(re, head);
}

bool isLikelyHeader(const QString& line) {
    FIXED_PATTERN(numbered, "^\\d+(\\.\\d+)*[\\s:\\-]+.{3,120}$");
    FIXED_PATTERN(section, "^(Section|Chapter|Part)\\s+\\d+[:\\-]?\\s+.{3,120}$");
    FIXED_PATTERN(figure, "^(Figure|Table|Chart|Graph|Image|Exhibit|Diagram|Illustration)\\s+\\d");
    FIXED_PATTERN(shape, "^[\\p{Lu}\\p{Lt}0-9][\\p{L}\\p{N}\\s\\p{Pd}:(),'&*_/%+-]*$");

    const QString t = TextTrimming::trimmed(line);
    // No key word is longer than 17 characters, nor does lower case shorten a text fourfold.
    if (t.size() <= 68 && startsUpper(t) && isOneOf(t.toLower(), kSectionKeywords))
        return true;
    if (t.isEmpty())
        return false;
    // A number, a separator and 3 to 120 further characters are enough, so "2.1 Scope" passes and
    // so does "2024 was a good year".
    if (maybeDigit(t[0]) && matches(numbered, t))
        return true;
    if (startsWithAny(t, {"Section", "Chapter", "Part"}) && matches(section, t))
        return true;
    if (startsWithAny(t, {"Figure", "Table", "Chart", "Graph", "Image", "Exhibit", "Diagram", "Illustration"}) &&
        matches(figure, t))
        return true;
    const int w = wordCount(t);
    const qsizetype length = graphemeCount(t);
    // This comes before the shape test on purpose of order: "Version 2.0 notes" is accepted here,
    // although its full stop would fail the shape.
    if (w <= 3 && startsUpper(t) && length <= 30 && !t.endsWith(u'.') && !t.endsWith(u'?') && !t.endsWith(u'!'))
        return true;
    if (length < 3 || !mayHaveHeaderShape(t) || !matches(shape, t))
        return false;
    if (length >= 100 || endsInSentenceEnd(t) || w == 0 || w > 12)
        return false;
    const bool titleCase = isTitleCase(t, w);
    // Title case outweighs sentence-like wording. "Results of Annual Survey" has 3 of 4 words
    // capitalised and stays a header; "Results of the Annual Survey" has 3 of 5, reads like a
    // sentence and is refused.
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
    // Three capitalised pieces out of four (0.75) pass, two out of three (0.67) do not. The pieces
    // are counted afresh here, since words comes from the caller and may be counted differently;
    // the check on counted prevents a division by zero.
    return counted > 0 && double(capitalised) / counted >= 0.7;
}

bool readsLikeSentence(const QString& text, int w) {
    if (w == 1 && graphemeCount(text) < 15)
        return false;
    if (text.endsWith(u'.') || text.endsWith(u'?')) {
        // With three words or fewer the closing mark decides nothing, and the test for fewer than
        // five words below answers false.
        if (w > 3)
            return true;
    } else if (w > 15 || (w >= 4 && text.endsWith(u'!'))) {
        return true;
    }
    if (w < 5)
        return false;
    // Code points rather than UTF-16 units are examined, so a letter stored as a surrogate pair is
    // judged as one character.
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
    // At least 11 letters are required, so that the share of lower case is not drawn from a
    // handful of characters.
    return profile.letters >= 11 && profile.lowerShare > 0.45;
}

LetterCaseProfile letterCaseProfile(const QString& text) {
    int letters = 0;
    int upper = 0;
    int lower = 0;
    for (uint p : text.toUcs4()) {
        if (!QChar::isLetter(p))
            continue;
        // Letters without case, such as Chinese ones, count here but in neither upper nor lower,
        // so the two shares need not add up to 1.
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
    if (t.isEmpty())
        return false;
    // The pattern is not anchored: three neighbouring numbers anywhere make a row, as in "sizes 10
    // 20 30 fit".
    if (mayHoldThreeNumbers(t) && matches(threeNumbers, t))
        return true;
    // A label of letters and spaces, then two numbers to the end of the line.
    const QChar first = t[0];
    const QChar last = t.back();
    // "Revenue 10.5 12" passes, while "Revenue 10.5 12%" is turned away by its last character
    // before the pattern runs.
    if ((maybeSpace(first) || isAsciiLetter(first)) && (maybeDigit(last) || maybeSpace(last)) &&
        matches(labelTwoNumbers, t))
        return true;
    if (first == u'|' && matches(piped, t))
        return true;
    // This catches two labelled values on one line, such as "Width: 20 Height: 30".
    return t.count(u':') >= 2 && matches(twoPairs, t);
}

bool continuesLine(const QString& previous, const QString& next) {
    if (previous.isEmpty() || next.isEmpty())
        return false;
    const bool previousEnds = endsInSentenceEnd(previous);
    if (startsUpper(next) && previousEnds)
        return false;
    // Short text without lower case stays on its own line, and this is checked before the
    // connectors: "NASA" is not joined even to "as agreed with". Text without letters, such as
    // "42", equals its upper case too.
    if (next == next.toUpper() && wordCount(next) < 5)
        return false;
    if (startsLower(next) && !previousEnds)
        return true;
    // A connector at the end carries the line on whatever case follows: "the report from" takes
    // "Berlin and its suburbs".
    return isOneOf(lastSpaceWord(previous).toLower(), kLineConnectors);
}

bool continuesFormula(const QString& previous, const QString& next) {
    FIXED_PATTERN(definition, "^[A-Z]\\s*\\([^)]+\\)\\s*=");
    const QString t = TextTrimming::spaceTrimmed(next);
    // A new definition such as "F(x) = 2x" starts its own line, even where the previous one ends
    // in a connector.
    if (!t.isEmpty() && t[0] >= u'A' && t[0] <= u'Z' && t.contains(u'(') && t.contains(u'=') && matches(definition, t))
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
    // Headers are refused before the connectors are looked at, so an item ending in "and" does not
    // take up a short capitalised line such as "Berlin office".
    if (t.isEmpty() || isListLine(next) || isLikelyHeader(t) || t.startsWith(QLatin1String("--- Page")))
        return false;
    const bool capital = t[0] >= u'A' && t[0] <= u'Z';
    // Openings such as "Table 4", "The Board" or "However " mark a new statement, and they too win
    // over an unfinished item.
    if (capital &&
        (matches(namedNumber, t) ||
         (startsWithAny(t, {"The", "This", "In", "For", "With", "By", "To", "From", "On", "At", "Of", "As"}) &&
          matches(sentenceStart, t)) ||
         (startsWithAny(t, {"However", "Therefore", "Moreover", "Furthermore", "Additionally", "Similarly",
                            "Conversely", "Nevertheless", "Meanwhile"}) &&
          matches(connective, t))))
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
    // Only an item with a marker is cut at its first line feed; other text is judged by its very
    // end.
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
    // An ASCII marker added to the pattern must be added here and to the first scan in
    // attachOrphanBullets as well, or its lines never reach the pattern.
    if (t.isEmpty() || (t[0].unicode() < 0x80 && !QStringView(u"-*+o").contains(t[0])) ||
        (t.size() > 1 && !maybeSpace(t[1])))
        return false;
    return matches(bare, t);
}

bool canFollowBullet(const QString& line) {
    const QString t = TextTrimming::spaceTrimmed(line);
    if (t.isEmpty() || isListLine(line) || isLikelyHeader(t) || t.startsWith(QLatin1String("--- Page")))
        return false;
    const qsizetype length = graphemeCount(t);
    // A colon lifts the minimum length: "cost: 5" is accepted with 7 characters, where text
    // without one needs 11 to 299.
    if (t.contains(u':') && length <= 199)
        return true;
    return length >= 11 && length <= 299 && !t.contains(u'\n');
}

QString listItemText(const QString& line) {
    const QString t = TextTrimming::spaceTrimmed(line);
    const qsizetype start = listItemTextStart(t);
    // Without a marker the whole trimmed text is returned, further lines included; with one, "- a"
    // followed by a second line gives just "a".
    if (start == 0)
        return t;
    // The item text runs to the end of its line.
    const qsizetype end = t.indexOf(u'\n', start);
    return t.mid(start, end < 0 ? -1 : end - start);
}

QStringList captureGroups(const QRegularExpressionMatch& match, int first, int last) {
    QStringList groups;
    // Both ends are included, and a group that took no part in the match adds an empty string, so
    // positions in the list stay fixed.
    for (int i = first; i <= last; ++i)
        groups.append(match.captured(i));
    return groups;
}

} // namespace TextPostProcessing
