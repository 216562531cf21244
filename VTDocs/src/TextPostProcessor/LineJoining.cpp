// Putting lines broken by a fixed page layout back together: lone bullets with their text, and
// sentences, list items and formulas that run over several lines.
#include "TextPostProcessorInternal.h"

#include "VTDocs/TextTrimming.h"

#include <QQueue>

#include <algorithm>

using namespace TextPostProcessing;

// Repairs text in which one logical line was split over several, in two separate passes that work
// line by line. The bullet pass queues lone markers until lines that can serve as their text
// arrive. The structure pass grows one pending line while continuations come, with flags for being
// inside a formula, table or list item. Predicates from the TextPostProcessing namespace decide
// what a line is, so changing one of them changes what is joined here.
QString TextPostProcessor::attachOrphanBullets(const QString& text) {
    // Without a line that may be a bare bullet the lines stay as they are.
    bool bareBullet = false;
    for (qsizetype start = 0; start <= text.size() && !bareBullet;) {
        qsizetype end = start;
        while (end < text.size() && !TextTrimming::isLineBreak(text[end]))
            ++end;
        qsizetype first = start;
        while (first < end && TextTrimming::isSpaceOrTab(text[first]))
            ++first;
        // This may let through more than isBareBullet does, such as a lone accented letter, but
        // must not miss a line isBareBullet accepts, or that bullet would stay unattached.
        bareBullet = first < end && (text[first].unicode() >= 0x80 || QStringView(u"-*+o").contains(text[first])) &&
                     std::all_of(text.begin() + first + 1, text.begin() + end, maybeSpace);
        start = end + 1;
    }
    if (!bareBullet)
        return withLineFeeds(text);
    QQueue<QString> bullets;
    QStringList out;
    for (const QString& line : splitLines(text)) {
        if (isBareBullet(line)) {
            bullets.enqueue(TextTrimming::spaceTrimmed(line));
            continue;
        }
        if (bullets.isEmpty()) {
            out.append(line);
        } else if (canFollowBullet(line)) {
            // First in, first out: "•", "•", "first entry text", "second entry text" become "•
            // first entry text" and "• second entry text".
            out.append(bullets.dequeue() + u' ' + TextTrimming::spaceTrimmed(line));
        } else {
            // A line that cannot follow a bullet, an empty one included, releases the waiting
            // markers ahead of itself, so order is kept and no marker is lost.
            while (!bullets.isEmpty())
                out.append(bullets.dequeue());
            out.append(line);
        }
    }
    while (!bullets.isEmpty())
        out.append(bullets.dequeue());
    return out.join(u'\n');
}

bool TextPostProcessing::isFormulaLine(const QString& trimmedLine) {
    return isMathematicalLine(trimmedLine);
}

QString TextPostProcessor::structureLines(const QString& text, const ProcessingConfig& config) {
    QStringList out;
    QString pending;
    bool formula = false;
    bool inTable = false;
    bool inListItem = false;
    auto flush = [&] {
        if (!pending.isEmpty())
            out.append(pending);
        pending.clear();
    };
    auto appendTrimmed = [&pending](const QString& t) {
        pending += u' ';
        pending += t;
    };

    for (const QString& line : splitLines(text)) {
        const QString t = TextTrimming::spaceTrimmed(line);
        if (t.isEmpty() || t.startsWith(QLatin1String("--- Page"))) {
            flush();
            out.append(line);
            formula = inTable = inListItem = false;
            continue;
        }
        if (config.preserveMathematicalContent && isFormulaLine(t)) {
            if (!formula)
                flush();
            formula = true;
            inTable = inListItem = false;
        }
        if (config.preserveTableStructure && isTableRow(t)) {
            if (!inTable)
                flush();
            inListItem = false;
            // Rows go straight to the output, so pending stays empty for as long as inTable holds.
            out.append(line);
            inTable = true;
            formula = false;
            continue;
        }
        // Once begun, a formula block takes each later line until a blank line, a page marker or a
        // recognised table row ends it.
        if (formula) {
            if (pending.isEmpty())
                pending = line;
            else if (continuesFormula(pending, line))
                appendTrimmed(t);
            else {
                flush();
                pending = line;
            }
            continue;
        }
        if (inTable) {
            out.append(line);
            continue;
        }
        if (isListLine(t)) {
            flush();
            pending = line;
            inListItem = true;
            inTable = false;
            continue;
        }
        if (inListItem) {
            if (continuesListItem(pending, line)) {
                appendTrimmed(t);
                inTable = false;
                continue;
            }
            flush();
        }
        if (pending.isEmpty()) {
            pending = line;
            inListItem = inTable = false;
            continue;
        }
        // A paragraph can turn into a list line by growing: "-" alone is no list line, but joined
        // with "text" it reads "- text". It is then closed rather than extended.
        if (isListLine(pending)) {
            flush();
            pending = line;
        } else if (continuesLine(pending, line)) {
            appendTrimmed(t);
        } else {
            flush();
            pending = line;
        }
        formula = inTable = inListItem = false;
    }
    flush();
    return out.join(u'\n');
}
