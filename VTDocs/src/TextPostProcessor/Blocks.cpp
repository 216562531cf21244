// Cutting the cleaned text into typed content blocks.
#include "TextPostProcessorInternal.h"

#include "VTDocs/TextTrimming.h"

#include <algorithm>

namespace TextPostProcessing {

namespace {

using PatternList = std::vector<QRegularExpression>;

// Keeps the order of the sources: callers pair a pattern with its guard by position.
PatternList patterns(std::initializer_list<const char*> sources) {
    PatternList list;
    for (const char* source : sources)
        list.push_back(pattern(source));
    return list;
}

bool anyMatches(const PatternList& list, const QString& text) {
    return std::any_of(list.begin(), list.end(), [&text](const QRegularExpression& re) { return matches(re, text); });
}

// The lists are compiled once per thread, all five on its first call whatever the type, and the
// reference returned lives as long as that thread. The patterns are case-sensitive as written, so
// "ABSTRACT" fits the academic list and "Abstract" does not.
const PatternList& headerPatterns(ProcessingConfig::DocumentType type) {
    using DT = ProcessingConfig::DocumentType;
    thread_local static const PatternList academic =
        patterns({R"(^(?:ABSTRACT|INTRODUCTION|METHODOLOGY|RESULTS|DISCUSSION|CONCLUSION|REFERENCES|ACKNOWLEDGMENTS)$)",
                  R"(^\d+\.\s+[A-Z])", R"(^Chapter\s+[IVXLCDM\d]+)"});
    thread_local static const PatternList legal =
        patterns({R"(^(?:WHEREAS|THEREFORE|ARTICLE|SECTION|CLAUSE)\s+)", R"(^\([a-z]\)\s+)", R"(^\d+\.\d+\s+)"});
    thread_local static const PatternList technical =
        patterns({R"(^(?:SPECIFICATION|REQUIREMENTS|IMPLEMENTATION|API|CONFIGURATION)$)", R"(^[A-Z][A-Z_\s]+:$)",
                  R"(^\d+\.\d+\.\d+\s+)"});
    thread_local static const PatternList financial =
        patterns({R"(^(?:EXECUTIVE SUMMARY|FINANCIAL STATEMENTS|BALANCE SHEET|INCOME STATEMENT|CASH FLOW)$)",
                  R"(^Q[1-4]\s+\d{4})", R"(^FY\s*\d{4})"});
    thread_local static const PatternList manual =
        patterns({R"(^(?:STEP|PROCEDURE|WARNING|CAUTION|NOTE):?)", R"(^\d+\)\s+)", R"(^[A-Z\s]+:$)"});
    // Stays empty, so a general document gets no extra header patterns and relies on
    // isLikelyHeader alone.
    thread_local static const PatternList none;
    switch (type) {
    case DT::academic:
        return academic;
    case DT::legal:
        return legal;
    case DT::technical:
        return technical;
    case DT::financial:
        return financial;
    case DT::manual:
        return manual;
    case DT::general:
        break;
    }
    return none;
}

// The patterns look for a reference within the line, not only at its start: "as shown in [3, 7]"
// and "(Smith et al. 2019)" both count.
bool isCitationLine(const QString& t) {
    thread_local static const PatternList citations =
        patterns({R"(\[\d+(?:,\s*\d+)*\])", R"(\([A-Za-z]+\s+(?:et\s+al\.?\s+)?\d{4}\))", R"(^\s*\[\d+\])",
                  R"((?:ibid\.?|op\.?\s*cit\.?|loc\.?\s*cit\.?))"});
    // What each pattern cannot match without: "[", "(", "[" again, and "ibid" or "cit".
    const bool bracket = t.contains(u'[');
    const bool needed[] = {bracket, t.contains(u'('), bracket,
                           t.contains(QLatin1String("ibid")) || t.contains(QLatin1String("cit"))};
    // Entry i of the guards belongs to pattern i. A pattern added to the list needs its guard at
    // the same place, or the loop reads past the array or tests the wrong sign.
    for (size_t i = 0; i < citations.size(); ++i)
        if (needed[i] && matches(citations[i], t))
            return true;
    return false;
}

// What the patterns of formulas need, gathered in one pass over the line.
struct FormulaSigns {
    bool parenthesis = false;
    bool equals = false;     // "="
    bool assignment = false; // "=", "≈", "→" or "←"
    bool command = false;    // a backslash and a letter
    // Counted rather than flagged, because an inline formula needs an opening and a closing one.
    int dollars = 0;
    bool nonAscii = false;
    bool product = false; // a digit, "x", "×" or "∗" and a digit, spaces between
};

// Each sign is a necessary condition, not a proof. One set too often costs a pattern run in vain;
// one missed would hide a formula from isMathematicalLine, so doubtful cases must set the sign.
FormulaSigns formulaSigns(const QString& line) {
    FormulaSigns signs;
    const qsizetype n = line.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = line[i];
        switch (c.unicode()) {
        case u'(':
            signs.parenthesis = true;
            break;
        case u'=':
            signs.equals = signs.assignment = true;
            break;
        case u'\\':
            // The bound on i + 1 covers a backslash that ends the line.
            signs.command = signs.command || (i + 1 < n && isAsciiLetter(line[i + 1]));
            break;
        case u'$':
            ++signs.dollars;
            break;
        case u'x':
        case 0x00D7:
        case 0x2217: {
            // In "3 x 4" the sign is at 2, the walks end at 0 and 4, and both are digits. A sign
            // at either end of the line leaves before at -1 or after at n, which the test below
            // refuses. A run of spaces is walked at most twice, once from each side, so the pass
            // stays linear.
            qsizetype before = i - 1;
            while (before >= 0 && isAsciiSpace(line[before]))
                --before;
            qsizetype after = i + 1;
            while (after < n && isAsciiSpace(line[after]))
                ++after;
            signs.product = signs.product || (before >= 0 && after < n && maybeDigitAfterSpaces(line[before]) &&
                                              maybeDigitAfterSpaces(line[after]));
            break;
        }
        default:
            break;
        }
        // Stands outside the switch, so that "×" and "∗" are counted as non-ASCII as well as
        // tested as products.
        if (c.unicode() >= 0x80) {
            signs.nonAscii = true;
            if (c == u'≈' || c == u'→' || c == u'←')
                signs.assignment = true;
        }
    }
    return signs;
}

} // namespace

// One matching pattern is enough. "f(x) = 2" has a parenthesis and an equals sign, so the guards
// let the function patterns run and the fifth matches; a line with a single "$5" has one dollar
// and never reaches the pattern for inline formulas.
bool isMathematicalLine(const QString& line) {
    thread_local static const PatternList math = patterns({
        R"([A-Z]\s*\([^)]+\)\s*=)",
        R"([WQKVwqkv][\s_]*[ioOI]?\s*[→←=≈])",
        R"(d[_\s]*(?:model|k|v|ff|hidden)\s*[=≈])",
        R"(\b\d+\s*[×x×∗]\s*\d+)",
        R"((?:[A-Z]+|[a-z]+)\([^)]*\)\s*=)",
        R"(\\[a-zA-Z]+(?:\{[^}]*\})?)",
        R"(\$[^$]+\$)",
        R"((?:sin|cos|tan|log|ln|exp|max|min|arg(?:max|min))\s*\()",
        R"([∑∏∫∂∇∆λμσπθφΩΨΦΘΛΞ])",
        R"((?:≤|≥|≠|≈|≡|∈|∉|⊂|⊃|∪|∩|∅))",
    });
    // Each pattern runs only on a line that holds what it cannot match without, in the list's order.
    const FormulaSigns s = formulaSigns(line);
    // The last two patterns consist only of characters past ASCII, so plain English lines skip
    // them. The entries stand in the order of the patterns above and must move with them.
    const bool needed[] = {s.parenthesis && s.equals,
                           s.assignment,
                           s.assignment,
                           s.product,
                           s.parenthesis && s.equals,
                           s.command,
                           s.dollars >= 2,
                           s.parenthesis,
                           s.nonAscii,
                           s.nonAscii};
    for (size_t i = 0; i < math.size(); ++i)
        if (needed[i] && matches(math[i], line))
            return true;
    return false;
}

// Judges one line without regard to its neighbours, so the body of a fenced block counts as code
// only where its own lines match. "if (a > 0) {" is code, while the same line without its brace is
// not; an import needs its semicolon.
bool isCodeLine(const QString& line) {
    thread_local static const PatternList code = patterns({
        R"(^```)",
        R"(^def\s+\w+\s*\()",
        R"(^function\s+\w+\s*\()",
        R"(^public\s+(?:class|interface|enum)\s+)",
        R"(^import\s+[\w\.]+;)",
        R"(^#include\s*<)",
        R"(^\s*if\s*\(.+\)\s*\{)",
        R"(^\s*for\s*\(.+\)\s*\{)",
        R"(^\s*while\s*\(.+\)\s*\{)",
    });
    const QString t = TextTrimming::spaceTrimmed(line);
    // The first six need their word at the start; the loops a parenthesis and a brace.
    const bool block = t.contains(u'(') && t.contains(u'{');
    // The guards test a bare prefix, which is looser than the patterns: "define" passes the one
    // for "def" and is then refused by the pattern, which wants white space after the word.
    const bool needed[] = {t.startsWith(QLatin1String("```")),
                           t.startsWith(QLatin1String("def")),
                           t.startsWith(QLatin1String("function")),
                           t.startsWith(QLatin1String("public")),
                           t.startsWith(QLatin1String("import")),
                           t.startsWith(QLatin1String("#include")),
                           block,
                           block,
                           block};
    for (size_t i = 0; i < code.size(); ++i)
        if (needed[i] && matches(code[i], t))
            return true;
    return false;
}

// The word must be followed by white space and a digit: "Table 3" is a caption, "Table of
// contents" and "Appendix B" are not. The words stand both in the pattern and in the prefix list,
// and one added to the pattern alone would never match.
bool isCaptionLine(const QString& line) {
    thread_local static const QRegularExpression caption =
        pattern(R"(^(Figure|Table|Chart|Graph|Image|Exhibit|Diagram|Illustration|Appendix)\s+\d)");
    const QString t = TextTrimming::spaceTrimmed(line);
    return startsWithAny(
               t, {"Figure", "Table", "Chart", "Graph", "Image", "Exhibit", "Diagram", "Illustration", "Appendix"}) &&
           matches(caption, t);
}

// The patterns for the document type can only add headers; a line they miss still gets the general
// test.
bool isHeaderLine(const QString& trimmedLine, const ProcessingConfig& config) {
    if (config.aggressiveHeaderDetection && anyMatches(headerPatterns(config.documentType), trimmedLine))
        return true;
    return isLikelyHeader(trimmedLine);
}

// The first test that holds decides, so the order is part of the result: a line that passes both
// the citation and the caption test is a citation. With a preserve option off, its test is skipped
// and the line goes on to the later ones, down to paragraph.
ContentBlockType classifyLine(const QString& line, const ProcessingConfig& config) {
    thread_local static const QRegularExpression separator = pattern(R"(^([-*_])\1{2,}$)");
    const QString t = TextTrimming::trimmed(line);
    if (t.isEmpty())
        return ContentBlockType::emptyLine;
    // Comes before the content tests, so that no later pattern can claim a page marker and merge
    // it into a run.
    if (t.startsWith(QLatin1String("--- Page")) && t.endsWith(QLatin1String("---")))
        return ContentBlockType::pageMarker;
    // The same character at least three times and nothing else: "***" fits, "-*-" and "--" do not.
    // Reading t[0] relies on the empty line having returned above.
    if (QStringView(u"-*_").contains(t[0]) && matches(separator, t))
        return ContentBlockType::separator;
    if (config.preserveMathematicalContent && isMathematicalLine(t))
        return ContentBlockType::mathematicalBlock;
    if (config.preserveTableStructure && isTableRow(t))
        return ContentBlockType::tableBlock;
    if (isCodeLine(t))
        return ContentBlockType::codeBlock;
    if (isCitationLine(t))
        return ContentBlockType::citationBlock;
    if (isCaptionLine(t))
        return ContentBlockType::captionBlock;
    // Gets the line as it came, with its indentation, where the other tests get the trimmed text.
    if (isListLine(line))
        return ContentBlockType::listBlock;
    if (isHeaderLine(t, config))
        return ContentBlockType::headerCandidate;
    return ContentBlockType::paragraphBlock;
}

// A line that starts with a number other than 1 and a full stop right after a line that breaks off
// in the middle of a sentence (it ends in a letter or digit) goes on with that sentence: a list
// does not start at such a number in the middle of a sentence.
bool continuesWrappedSentence(const QString& previous, const QString& line) {
    thread_local static const QRegularExpression number = pattern(R"(^\s*(\d+)\.\s)");
    qsizetype first = 0;
    while (first < line.size() && isAsciiSpace(line[first]))
        ++first;
    // Spares the pattern on the many lines that do not begin with a number.
    if (first == line.size() || !maybeDigitAfterSpaces(line[first]))
        return false;
    const QRegularExpressionMatch m = number.match(line);
    // The number is compared as text, and "1" is let through as the start of a new list. "10." has
    // captured "10" and can still continue a sentence.
    if (!m.hasMatch() || m.capturedView(1) == u"1")
        return false;
    const QString before = TextTrimming::trimmed(previous);
    // A previous line that ends in a full stop or a colon has finished its thought, so a number
    // after it may open a list. An empty one continues nothing.
    return !before.isEmpty() && before.back().isLetterOrNumber();
}

// Gives the first kind that fits, or nothing: a line marked with "-" or "*" has no kind here, as
// the bullet pattern knows only signs past ASCII.
std::optional<QString> listType(const QString& line) {
    thread_local static const QRegularExpression bullet = pattern(R"(^[\s]*[•●★○▪▫◦])");
    thread_local static const QRegularExpression numbered = pattern(R"(^[\s]*\d+\.)");
    thread_local static const QRegularExpression lettered = pattern(R"(^[\s]*[a-zA-Z]\.)");
    thread_local static const QRegularExpression checkbox = pattern(R"(^[\s]*\[[xX ]\])");
    // Past leading ASCII white space, the character each pattern needs next (or one past ASCII,
    // which may be white space too).
    qsizetype first = 0;
    while (first < line.size() && isAsciiSpace(line[first]))
        ++first;
    if (first == line.size())
        return std::nullopt;
    const QChar c = line[first];
    // A character past ASCII may be white space that the loop above did not skip, with the real
    // marker behind it, so it lets every pattern run.
    const bool wide = c.unicode() >= 0x80;
    if (wide && matches(bullet, line))
        return QStringLiteral("bullet");
    if ((wide || isAsciiDigit(c)) && matches(numbered, line))
        return QStringLiteral("numbered");
    if ((wide || isAsciiLetter(c)) && matches(lettered, line))
        return QStringLiteral("lettered");
    if ((wide || c == u'[') && matches(checkbox, line))
        return QStringLiteral("checkbox");
    return std::nullopt;
}

// Called for closed runs only; page markers, separators and empty lines get no metadata. Types
// without a case return an empty map.
QVariantMap analyzeBlockContent(const QStringList& lines, ContentBlockType type) {
    QVariantMap metadata;
    switch (type) {
    case ContentBlockType::tableBlock: {
        const QString first = lines.value(0);
        metadata.insert(QStringLiteral("columnCount"), int(first.split(u'|').size()));
        metadata.insert(QStringLiteral("hasHeaders"), first == first.toUpper());
        break;
    }
    case ContentBlockType::listBlock: {
        // Each kind is listed once, in order of first appearance: lines starting "1.", "a." and
        // "2." give "numbered", "lettered".
        QStringList kinds;
        for (const QString& line : lines)
            if (const auto kind = listType(line); kind && !kinds.contains(*kind))
                kinds.append(*kind);
        metadata.insert(QStringLiteral("listTypes"), kinds);
        break;
    }
    case ContentBlockType::mathematicalBlock: {
        // Static storage lets the lambda below use the pattern without capturing it.
        thread_local static const QRegularExpression greek = pattern("[αβγδεζηθικλμνξοπρστυφχψω]");
        metadata.insert(QStringLiteral("hasEquations"),
                        std::any_of(lines.begin(), lines.end(), [](const QString& l) { return l.contains(u'='); }));
        metadata.insert(QStringLiteral("hasGreekLetters"),
                        std::any_of(lines.begin(), lines.end(), [](const QString& l) { return matches(greek, l); }));
        break;
    }
    default:
        break;
    }
    return metadata;
}

} // namespace TextPostProcessing

using namespace TextPostProcessing;

// Joins neighbouring lines of one type into a run, so two header candidates in a row become a
// single block. current and currentLines hold the open run and start its first line; both must be
// set or both empty between lines, which flush restores. Blocks come out in the order they are
// closed, which is not always the order of their first lines.
QList<TextPostProcessor::ContentBlock> TextPostProcessor::segmentIntoBlocks(const QString& text,
                                                                            const ProcessingConfig& config) {
    const QStringList lines = splitLines(text);
    QList<ContentBlock> blocks;
    std::optional<ContentBlockType> current;
    QStringList currentLines;
    int start = 0;
    // Closes the open run, if there is one, and may be called when there is none.
    auto flush = [&](int end) {
        if (!current || currentLines.isEmpty())
            return;
        ContentBlock block;
        block.type = *current;
        block.content = currentLines.join(u'\n');
        block.originalLines = currentLines;
        block.lineNumbers = {start, end};
        block.metadata = analyzeBlockContent(currentLines, *current);
        blocks.append(block);
        // Not clear(): on a list the block shares, that allocates a new one as large as the longest
        // run so far, and every block would keep one.
        currentLines = QStringList();
        current.reset();
    };
    // Adds a block of one line past the open run, leaving current, currentLines and start as they
    // are; that is what lets a table go on behind an empty line.
    auto single = [&](ContentBlockType type, const QString& line, int i) {
        ContentBlock block;
        block.type = type;
        block.content = line;
        block.originalLines = {line};
        block.lineNumbers = {i, i + 1};
        blocks.append(block);
    };
    for (int i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        // An open paragraph run has no gap, since an empty line closes it, so its last line is the
        // one directly above when the wrapped sentence is tested.
        ContentBlockType k = classifyLine(line, config);
        // "...under section" then "7. This requirement...": a wrapped sentence, not a list item.
        if (k == ContentBlockType::listBlock && current == ContentBlockType::paragraphBlock &&
            !currentLines.isEmpty() && continuesWrappedSentence(currentLines.last(), line))
            k = ContentBlockType::paragraphBlock;
        if (!current) {
            start = i;
        } else if (k != *current && k != ContentBlockType::emptyLine) {
            // The run ends before line i, which is the first of the new one. Empty lines are kept
            // out of this branch because whether they end a run depends on its type.
            flush(i);
            start = i;
        }
        if (k == ContentBlockType::pageMarker || k == ContentBlockType::separator) {
            flush(i);
            single(k, line, i);
        } else if (k == ContentBlockType::emptyLine) {
            // Only list and paragraph runs end at an empty line; a table, formula or other run goes on
            // behind it, so the empty line is placed before that block.
            if (current == ContentBlockType::listBlock || current == ContentBlockType::paragraphBlock)
                flush(i);
            // The content is an empty string, not the line, so white space on a blank line is
            // dropped.
            single(k, QString(), i);
        } else {
            current = k;
            currentLines.append(line);
        }
    }
    // No further line closes the last run, so without this call the end of the text would be lost.
    flush(int(lines.size()));
    return blocks;
}
