// Rendering blocks whose Markdown depends on their lines, and joining the rendered blocks.
#include "TextPostProcessorInternal.h"

#include "VTDocs/TextTrimming.h"

namespace TextPostProcessing {

namespace {

// Whether a line could start with a label: letters, digits, white space, "-" or "_" up to its
// first colon.
bool mayBeLabelled(const QString& t) {
    for (qsizetype i = 0; i < t.size(); ++i) {
        const QChar c = t[i];
        if (c == u':')
            return i > 0;
        if (!(c.unicode() >= 0x80 || isAsciiLetter(c) || isAsciiDigit(c) || isAsciiSpace(c) || c == u'-' || c == u'_'))
            return false;
    }
    return false;
}

// A blank line in front of every line that starts with one to six "#" and a space.
QString spacedHeadings(const QString& text) {
    QString out;
    qsizetype copied = 0;
    for (qsizetype i = text.indexOf(u'\n'); i >= 0; i = text.indexOf(u'\n', i + 1)) {
        qsizetype hashes = 0;
        while (i + 1 + hashes < text.size() && text[i + 1 + hashes] == u'#')
            ++hashes;
        if (hashes < 1 || hashes > 6 || i + 1 + hashes >= text.size() || text[i + 1 + hashes] != u' ')
            continue;
        if (out.isEmpty())
            out.reserve(text.size() + 1024);
        out.append(QStringView(text).mid(copied, i + 1 - copied));
        out += u'\n';
        copied = i + 1;
    }
    if (copied == 0)
        return text;
    out.append(QStringView(text).mid(copied));
    return out;
}

} // namespace

int headerLevel(const QString& t) {
    thread_local static const QRegularExpression numbered = pattern(R"(^\d+\.?\s)");
    thread_local static const QRegularExpression subsection = pattern(R"(^\d+\.\d+\.?\s)");
    if (t == t.toUpper() && graphemeCount(t) < 20)
        return 1;
    if (matches(numbered, t))
        return 2;
    if (matches(subsection, t))
        return 3;
    return 2;
}

QString joinParagraphLines(const QStringList& lines, const ProcessingConfig& config) {
    const QString hint = config.languageHint.value_or(QString()).toLower();
    const bool cjk = config.languageHint && (hint == u"zh" || hint == u"ja" || hint == u"ko");
    QString r;
    for (const QString& line : lines) {
        const QString t = TextTrimming::trimmed(line);
        if (t.isEmpty())
            continue;
        if (r.isEmpty()) {
            r = t;
            continue;
        }
        bool space = continuesLine(r, t) || continuesWrappedSentence(r, t);
        if (cjk && space && QStringView(u"。！？").contains(r.back()))
            space = false;
        r += space ? u' ' : u'\n';
        r += t;
    }
    return r;
}

} // namespace TextPostProcessing

using namespace TextPostProcessing;

TextPostProcessor::ContentBlock TextPostProcessor::renderHeaderBlock(const ContentBlock& block,
                                                                     const ProcessingConfig& config) {
    QStringList out;
    for (const QString& line : block.originalLines) {
        const QString t = TextTrimming::trimmed(line);
        if (isHeaderLine(t, config))
            out.append(QString(headerLevel(t), u'#') + u' ' + t);
        else
            out.append(line);
    }
    ContentBlock rendered = block;
    rendered.content = out.join(u'\n');
    return rendered;
}

TextPostProcessor::ContentBlock TextPostProcessor::renderTableBlock(const ContentBlock& block) {
    QStringList rows;
    for (const QString& line : block.originalLines) {
        const QString t = TextTrimming::trimmed(line);
        if (!t.contains(u'|') && t.contains(u'\t')) {
            QStringList cells = t.split(u'\t');
            for (QString& cell : cells)
                cell = TextTrimming::trimmed(cell);
            rows.append(QLatin1String("| ") + cells.join(QLatin1String(" | ")) + QLatin1String(" |"));
        } else {
            rows.append(t);
        }
    }
    if (rows.size() >= 2 && !rows[1].contains(u'-')) {
        const qsizetype parts = rows[0].split(u'|').size();
        const qsizetype columns = parts >= 4 ? parts - 2 : 1;
        QStringList dashes(columns, QStringLiteral("---"));
        rows.insert(1, QLatin1String("| ") + dashes.join(QLatin1String(" | ")) + QLatin1String(" |"));
    }
    ContentBlock rendered = block;
    rendered.content = rows.join(u'\n');
    return rendered;
}

TextPostProcessor::ContentBlock TextPostProcessor::renderParagraphBlock(const ContentBlock& block,
                                                                        const ProcessingConfig& config) {
    thread_local static const QRegularExpression label = pattern(R"(^[A-Za-z0-9\s\-_]+:\s*.*$)");
    QStringList pending;
    QStringList out;
    auto flush = [&] {
        if (pending.isEmpty())
            return;
        const QString joined = joinParagraphLines(pending, config);
        if (!joined.isEmpty())
            out.append(joined);
        pending.clear();
    };
    for (const QString& line : block.originalLines) {
        const QString t = TextTrimming::trimmed(line);
        if (t.isEmpty()) {
            flush();
        } else if (mayBeLabelled(t) && matches(label, t)) {
            flush();
            out.append(t);
        } else {
            pending.append(t);
        }
    }
    flush();
    ContentBlock rendered = block;
    rendered.content = out.join(u'\n');
    return rendered;
}

QString TextPostProcessor::joinBlocks(const QList<ContentBlock>& blocks) {
    return finalCleanup(joinedBlocks(blocks));
}

QString TextPostProcessing::joinedBlocks(const QList<TextPostProcessor::ContentBlock>& blocks) {
    using T = ContentBlockType;
    QStringList lines;
    std::optional<T> previous;
    for (const TextPostProcessor::ContentBlock& block : blocks) {
        const T type = block.type;
        if (previous) {
            const bool spaced = (type == T::headerCandidate || type == T::mathematicalBlock || type == T::tableBlock ||
                                 type == T::codeBlock) &&
                                *previous != T::emptyLine && *previous != T::pageMarker;
            const bool listAfterText =
                type == T::listBlock && (*previous == T::headerCandidate || *previous == T::paragraphBlock);
            if ((spaced || listAfterText) && !lines.isEmpty() && !lines.back().isEmpty())
                lines.append(QString());
        }
        switch (type) {
        case T::pageMarker:
        case T::tableBlock:
        case T::headerCandidate:
            lines.append(block.content);
            lines.append(QString());
            break;
        case T::emptyLine:
            lines.append(QString());
            break;
        default:
            lines.append(block.content);
        }
        previous = type;
    }
    return lines.join(u'\n');
}

// Each step lets go of the text before it: a long document's Markdown is not held several times.
QString TextPostProcessor::finalCleanup(QString text) {
    QString s = std::move(text);
    TextTrimming::collapseBlankLineRuns(s);
    // In place: every line break a line feed, and the spaces at the end of each line gone.
    {
        QChar* data = s.data();
        qsizetype written = 0;
        qsizetype kept = 0; // just past the line's last character that is not a space
        for (qsizetype i = 0; i < s.size(); ++i) {
            const QChar c = data[i];
            if (TextTrimming::isLineBreak(c)) {
                written = kept;
                data[written++] = u'\n';
                kept = written;
            } else {
                data[written++] = c;
                if (c != u' ')
                    kept = written;
            }
        }
        s.truncate(kept);
    }
    s = spacedHeadings(s);
    // A blank line after a line holding a heading marker ("# " and some text) when the next line
    // has text and does not start with "#"; worked line by line, as the matches never overlap.
    QString out;
    out.reserve(s.size() + 64);
    const QStringView all(s);
    for (qsizetype start = 0;;) {
        const qsizetype end = s.indexOf(u'\n', start);
        const QStringView line = all.mid(start, (end < 0 ? s.size() : end) - start);
        out += line;
        if (end < 0)
            break;
        out += u'\n';
        const qsizetype marker = line.indexOf(QLatin1String("# "));
        const qsizetype next = end + 1;
        if (marker >= 0 && marker + 2 < line.size() && next < s.size() && s[next] != u'\n' && s[next] != u'#')
            out += u'\n';
        start = next;
    }
    s = QString();
    TextTrimming::trimInPlace(out);
    if (!out.isEmpty())
        out += u'\n';
    return out;
}
