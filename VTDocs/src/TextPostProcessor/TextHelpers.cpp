/*
 * Shared text questions and cuts for the post-processing passes; they keep no state and leave
 * their input unchanged. The two grapheme functions answer plain characters from one or two UTF-16
 * units and otherwise run Qt's boundary finder on a short window. The sentence-end test builds on
 * the last grapheme, the case tests on the first code point.
 */
#include "TextPostProcessorInternal.h"

#include "VTDocs/TextTrimming.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace TextPostProcessing {

namespace {
// Below this code point no character extends the one before it into a longer grapheme.
constexpr char16_t kSimpleLimit = 0x300;
// Enough units for any grapheme met in practice (emoji sequences included).
constexpr qsizetype kGraphemeWindow = 64;
} // namespace

QRegularExpression pattern(const char* source) {
    // PCRE2's in-pattern limit caps the backtracking of one match call.
    return QRegularExpression(QStringLiteral("(*LIMIT_MATCH=1000000)") + QString::fromUtf8(source),
                              QRegularExpression::UseUnicodePropertiesOption);
}

bool matches(const QRegularExpression& re, const QString& text) {
    return re.match(text).hasMatch();
}

bool startsWithAny(const QString& text, std::initializer_list<const char*> words) {
    for (const char* word : words)
        if (text.startsWith(QLatin1String(word)))
            return true;
    return false;
}

bool holdsNonAscii(QStringView text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x80; });
}

QStringList splitLines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (TextTrimming::isLineBreak(text[i])) {
            lines.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    // Runs even when nothing is left, so n breaks give n + 1 lines: empty text gives one empty
    // line, and a break at the end gives a last empty one.
    lines.append(text.mid(start));
    return lines;
}

QString withLineFeeds(const QString& text) {
    const auto other = [](QChar c) { return c != u'\n' && TextTrimming::isLineBreak(c); };
    const qsizetype first = std::find_if(text.begin(), text.end(), other) - text.begin();
    if (first == text.size())
        return text;
    QString out = text;
    // Detaches the copy once, so the caller's string keeps its breaks. Each break is swapped one
    // for one, so the length stays the same.
    QChar* data = out.data();
    for (qsizetype i = first; i < out.size(); ++i)
        if (other(data[i]))
            data[i] = u'\n';
    return out;
}

QString firstGrapheme(const QString& text) {
    if (text.isEmpty())
        return {};
    // The second unit counts because a combining mark there joins the first: "e" plus U+0301 comes
    // back as two units. CR takes the slow way since CR LF is one grapheme.
    if (text[0].unicode() < kSimpleLimit && text[0] != u'\r' && (text.size() == 1 || text[1].unicode() < kSimpleLimit))
        return text.left(1);
    const QString head = text.left(kGraphemeWindow);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, head);
    const qsizetype end = finder.toNextBoundary();
    return head.left(end < 0 ? head.size() : end);
}

QString lastGrapheme(QStringView text) {
    if (text.isEmpty())
        return {};
    const QChar last = text.back();
    // An LF may be the end of a CR LF pair, so it takes the slow way too.
    if (last.unicode() < kSimpleLimit && last != u'\n')
        return text.right(1).toString();
    const QString tail = text.right(kGraphemeWindow).toString();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, tail);
    finder.toEnd();
    const qsizetype start = finder.toPreviousBoundary();
    return tail.mid(start < 0 ? 0 : start);
}

namespace {
// Joins a surrogate pair so that the case tests see letters outside the basic plane; a lone half
// is returned as it stands.
char32_t firstCodePoint(const QString& text) {
    if (text.isEmpty())
        return 0;
    if (text[0].isHighSurrogate() && text.size() > 1 && text[1].isLowSurrogate())
        return QChar::surrogateToUcs4(text[0], text[1]);
    return text[0].unicode();
}
} // namespace

bool startsUpper(const QString& text) {
    return !text.isEmpty() && QChar::isUpper(firstCodePoint(text));
}

bool startsLower(const QString& text) {
    return !text.isEmpty() && QChar::isLower(firstCodePoint(text));
}

bool endsInSentenceEnd(QStringView text) {
    const QString last = lastGrapheme(text);
    // A full stop carrying a combining mark is longer than one unit and does not count; empty text
    // gives size 0 and false.
    return last.size() == 1 && QStringView(u".!?:;\"')}]").contains(last[0]);
}

int wordCount(const QString& text) {
    int count = 0;
    bool inWord = false;
    for (QChar c : text) {
        const bool space = c.isSpace();
        if (!space && !inWord)
            ++count;
        inWord = !space;
    }
    return count;
}

QString lastSpaceWord(QStringView text) {
    // "go to  " has size 7: end moves back to 5, start to 3, which gives "to". A tab does not
    // separate words here.
    qsizetype end = text.size();
    while (end > 0 && text[end - 1] == u' ')
        --end;
    qsizetype start = end;
    while (start > 0 && text[start - 1] != u' ')
        --start;
    return text.mid(start, end - start).toString();
}

} // namespace TextPostProcessing
