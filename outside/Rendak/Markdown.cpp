/*
 * Turns HTML into Markdown in two stages: the constructor parses the page into a tree, and convert
 * walks that tree with a Writer that appends to one string. Block elements surround their text
 * with blank lines freely, because tidyBlock later folds the surplus. Indentation that has to
 * outlast that folding travels as a placeholder character, which convert turns into spaces as its
 * last step. Elements that need their content as a separate string get it from inside, which also
 * counts how many such copies are nested. Past the limits on depth or copying, an iterative walk
 * writes the remaining text without markup.
 */
#include "Rendak/Rendak.h"

#include "HtmlTree.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>

#include <vector>

namespace Rendak {

namespace {

// Deeper nesting than this is read as plain text, so hostile input cannot exhaust the stack.
constexpr int maxDepth = 200;
// Inside more elements that reshape their text than this, the text is written plainly: each of
// them copies what is inside it, so the bound keeps the work linear in the size of the text.
constexpr int maxReshaping = 32;
// Indentation that must survive the clean-up of white space around line breaks.
constexpr QChar keptSpace(0xE000);

// The placeholder is not white space to tidyBlock's patterns or to trimmed(), so these columns
// survive however many enclosing elements tidy the text again.
QString kept(qsizetype count) {
    return QString(count, keptSpace);
}

// Wraps inline text in a marker, keeping the spaces at its ends outside the marker.
QString wrap(const QString& inner, const QString& marker) {
    // Markdown does not read a marker as emphasis when a space sits just inside it, so " hi " with
    // "**" must become " **hi** ".
    const QString core = inner.trimmed();
    // White space alone gets no markers but is still returned, since it may separate two words.
    if (core.isEmpty())
        return inner;
    // The core starts with a non-space and only white space precedes it, so the first match is
    // also the length of the leading space.
    const qsizetype lead = inner.indexOf(core);
    return inner.left(lead) + marker + core + marker + inner.mid(lead + core.size());
}

// Puts one prefix on the first line and another on later lines. Empty later lines stay empty: "a",
// "", "b" with "- " and two kept spaces gives "- a", "", "  b".
QString indentLines(const QString& text, const QString& first, const QString& rest) {
    QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i)
        lines[i] = (i == 0 ? first : (lines[i].isEmpty() ? QString{} : rest)) + lines[i];
    return lines.join(QLatin1Char('\n'));
}

// Leading white space of each line, protected.
QString keepIndentation(const QString& text) {
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        qsizetype n = 0;
        // A tab counts as one column here, so it comes out as a single space.
        while (n < line.size() && (line[n] == QLatin1Char(' ') || line[n] == QLatin1Char('\t')))
            ++n;
        line = kept(n) + line.mid(n);
    }
    return lines.join(QLatin1Char('\n'));
}

// Reduces the loose breaks left by block elements to at most one blank line and trims both ends.
// It runs on nested pieces and again on the whole result, so text already tidied must pass through
// unchanged.
QString tidyBlock(const QString& text) {
    static const QRegularExpression spacesAroundBreaks(QStringLiteral("[ \\t]*\\n[ \\t]*"));
    static const QRegularExpression manyBreaks(QStringLiteral("\\n{3,}"));
    QString out = text;
    // This has to come before the next replacement: breaks separated by spaces become adjacent
    // here, and only then can a run of three or more be seen. "a \n \n \n b" first becomes
    // "a\n\n\nb", then "a\n\nb".
    out.replace(spacesAroundBreaks, QStringLiteral("\n"));
    out.replace(manyBreaks, QStringLiteral("\n\n"));
    return out.trimmed();
}

// Groups tags by how they are written, not by name. An element of kind other adds nothing of its
// own and lets its children through.
enum class Kind {
    other,
    dropped,
    heading,
    block,
    br,
    hr,
    bold,
    italic,
    strike,
    span,
    code,
    pre,
    link,
    image,
    list,
    orderedList,
    quote,
    table,
    input
};

// Expects the lower-case names the tree stores. The table is built on the first call and shared
// afterwards. List items, rows and cells are absent from it, so callers that care about them
// compare the tag itself.
Kind kindOf(const QString& tag) {
    static const QHash<QString, Kind> kinds = [] {
        QHash<QString, Kind> k;
        for (const char* t : {"script", "style", "head", "title", "noscript", "template", "meta", "link"})
            k.insert(QLatin1String(t), Kind::dropped);
        for (const char* t : {"h1", "h2", "h3", "h4", "h5", "h6"})
            k.insert(QLatin1String(t), Kind::heading);
        for (const char* t : {"p", "div", "section", "article", "header", "footer", "main", "nav", "aside", "figure",
                              "figcaption", "address", "dl", "dt", "dd"})
            k.insert(QLatin1String(t), Kind::block);
        k.insert(QStringLiteral("br"), Kind::br);
        k.insert(QStringLiteral("hr"), Kind::hr);
        for (const char* t : {"b", "strong"})
            k.insert(QLatin1String(t), Kind::bold);
        for (const char* t : {"i", "em"})
            k.insert(QLatin1String(t), Kind::italic);
        for (const char* t : {"s", "strike", "del"})
            k.insert(QLatin1String(t), Kind::strike);
        k.insert(QStringLiteral("span"), Kind::span);
        k.insert(QStringLiteral("code"), Kind::code);
        k.insert(QStringLiteral("pre"), Kind::pre);
        k.insert(QStringLiteral("a"), Kind::link);
        k.insert(QStringLiteral("img"), Kind::image);
        k.insert(QStringLiteral("ul"), Kind::list);
        k.insert(QStringLiteral("ol"), Kind::orderedList);
        k.insert(QStringLiteral("blockquote"), Kind::quote);
        k.insert(QStringLiteral("table"), Kind::table);
        k.insert(QStringLiteral("input"), Kind::input);
        return k;
    }();
    return kinds.value(tag, Kind::other);
}

// A run of white space becomes one space even at the ends of the text, because the gap between a
// word and a neighbouring element may be stored there.
QString collapsedSpace(const QString& text) {
    static const QRegularExpression space(QStringLiteral("\\s+"));
    QString out = text;
    return out.replace(space, QStringLiteral(" "));
}

// Writes the tree as Markdown into one growing text. Elements that reshape what is inside them
// (emphasis, headings, lists, quotes, tables, links) take a copy of their inside; below
// maxDepth, or inside more than maxReshaping of them, the rest is written as plain text with its
// paragraph breaks, without recursion. Scripts and styles are left out at every depth.
class Writer {
public:
    void node(const HtmlNode* node, int depth, QString& out);

private:
    void children(const HtmlNode* node, int depth, QString& out);
    QString inside(const HtmlNode* node, int depth);
    void element(const HtmlNode* node, int depth, QString& out);
    void list(const HtmlNode* node, int depth, bool ordered, QString& out);
    void table(const HtmlNode* node, int depth, QString& out);
    static void plain(const HtmlNode* node, QString& out);
    static QString rawText(const HtmlNode* node);
    // Number of copies being gathered around the current node. Each increment is paired with a
    // decrement, so siblings start from the same count.
    int m_reshaping = 0;
};

void Writer::children(const HtmlNode* node, int depth, QString& out) {
    for (const HtmlNode* kid : node->children)
        this->node(kid, depth + 1, out);
}

// Writes the children into a string of their own for callers that must wrap, prefix or test the
// result. The raised count is what makes node switch to plain once maxReshaping copies are nested.
QString Writer::inside(const HtmlNode* node, int depth) {
    QString out;
    ++m_reshaping;
    children(node, depth, out);
    --m_reshaping;
    return out;
}

// Gathers text with its white space untouched and inner markup ignored, for code. The explicit
// stack lets it run at any depth without recursion.
QString Writer::rawText(const HtmlNode* root) {
    QString out;
    std::vector<const HtmlNode*> pending{root};
    while (!pending.empty()) {
        const HtmlNode* node = pending.back();
        pending.pop_back();
        if (node->type == HtmlNode::Type::text) {
            out += node->text;
            continue;
        }
        if (node != root && kindOf(node->tag) == Kind::dropped)
            continue;
        if (node->tag == QLatin1String("br")) {
            out += QLatin1Char('\n');
            continue;
        }
        // Pushed in reverse so that the first child is popped first and the text stays in document
        // order.
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
            pending.push_back(*it);
    }
    return out;
}

// Fallback past the limits. A node with children is visited twice, on entry and on closing, which
// replaces the return from a recursive call and allows a paragraph break after its content.
void Writer::plain(const HtmlNode* root, QString& out) {
    struct Step {
        const HtmlNode* node;
        bool closing;
    };
    std::vector<Step> pending{{root, false}};
    // A counter rather than a flag, so leaving an inner pre does not end the outer one.
    int inPre = 0;
    while (!pending.empty()) {
        const Step step = pending.back();
        pending.pop_back();
        const HtmlNode* node = step.node;
        if (node->type == HtmlNode::Type::text) {
            out += inPre > 0 ? node->text : collapsedSpace(node->text);
            continue;
        }
        const Kind kind = kindOf(node->tag);
        // List items and rows are named by tag because kindOf reports them as other, yet their
        // text must not run together.
        const bool block = kind == Kind::block || kind == Kind::heading || kind == Kind::pre || kind == Kind::list ||
                           kind == Kind::orderedList || kind == Kind::quote || kind == Kind::table ||
                           node->tag == QLatin1String("li") || node->tag == QLatin1String("tr");
        if (step.closing) {
            if (kind == Kind::pre)
                --inPre;
            if (block && !out.endsWith(QLatin1String("\n\n")))
                out += QStringLiteral("\n\n");
            continue;
        }
        if (kind == Kind::dropped)
            continue;
        if (kind == Kind::br) {
            out += QLatin1Char('\n');
            continue;
        }
        if (block && !out.endsWith(QLatin1String("\n\n")))
            out += QStringLiteral("\n\n");
        if (kind == Kind::pre)
            ++inPre;
        // The closing step goes below the children on the stack, so it is popped after the whole
        // subtree has been written.
        pending.push_back({node, true});
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
            pending.push_back({*it, false});
    }
}

// Each recursive path passes through here, so this is where both limits apply. An element at depth
// 200 is still formatted; one at 201 goes to plain.
void Writer::node(const HtmlNode* node, int depth, QString& out) {
    switch (node->type) {
    case HtmlNode::Type::text:
        out += collapsedSpace(node->text);
        return;
    case HtmlNode::Type::element:
        if (depth > maxDepth || m_reshaping >= maxReshaping)
            plain(node, out);
        else
            element(node, depth, out);
        return;
    case HtmlNode::Type::document:
        children(node, depth, out);
        return;
    }
}

void Writer::element(const HtmlNode* node, int depth, QString& out) {
    // Spaces and case are removed so that "Font-Weight: Bold" matches the test for
    // "font-weight:bold".
    const QString style = node->attribute(QStringLiteral("style")).remove(QLatin1Char(' ')).toLower();
    switch (kindOf(node->tag)) {
    case Kind::dropped:
        return;
    case Kind::heading: {
        // The heading kind is given to h1 through h6 alone, so the second character is a digit: h3
        // gives "###".
        const int level = node->tag.at(1).digitValue();
        // A heading ends at the first line break in Markdown, so breaks inside it become spaces.
        const QString text = tidyBlock(inside(node, depth)).replace(QLatin1Char('\n'), QLatin1Char(' '));
        if (!text.isEmpty())
            out += QStringLiteral("\n\n") + QString(level, QLatin1Char('#')) + QLatin1Char(' ') + text +
                   QStringLiteral("\n\n");
        return;
    }
    // Writes straight into the output without a copy, so nested blocks use up depth but not the
    // reshaping limit. Two adjacent paragraphs leave four breaks between them, which tidyBlock
    // folds to two.
    case Kind::block:
        out += QStringLiteral("\n\n");
        children(node, depth, out);
        out += QStringLiteral("\n\n");
        return;
    case Kind::br:
        out += QLatin1Char('\n');
        return;
    case Kind::hr:
        // The blank line before the dashes matters: directly under a line of text they would turn
        // that text into a heading.
        out += QStringLiteral("\n\n---\n\n");
        return;
    case Kind::bold:
        // Some editors wrap a whole copy in <b style="font-weight:normal">.
        if (style.contains(QLatin1String("font-weight:normal")) || style.contains(QLatin1String("font-weight:400")))
            children(node, depth, out);
        else
            out += wrap(inside(node, depth), QStringLiteral("**"));
        return;
    case Kind::italic:
        out += wrap(inside(node, depth), QStringLiteral("*"));
        return;
    case Kind::strike:
        out += wrap(inside(node, depth), QStringLiteral("~~"));
        return;
    case Kind::span: {
        const bool bold =
            style.contains(QLatin1String("font-weight:700")) || style.contains(QLatin1String("font-weight:bold"));
        const bool italic = style.contains(QLatin1String("font-style:italic"));
        if (!bold && !italic) {
            children(node, depth, out);
            return;
        }
        // Text that is both bold and italic is wrapped twice. The first pass leaves outer spaces
        // outside, so the second works the same way: " x " becomes " **x** ", then " ***x*** ".
        QString text = inside(node, depth);
        if (bold)
            text = wrap(text, QStringLiteral("**"));
        if (italic)
            text = wrap(text, QStringLiteral("*"));
        out += text;
        return;
    }
    case Kind::code:
        out += wrap(rawText(node), QStringLiteral("`"));
        return;
    case Kind::pre: {
        // Reading raw text also means a code element inside pre adds no backticks within the
        // fence.
        QString code = rawText(node);
        // Trailing breaks go so that the closing fence follows the last line of code directly.
        while (code.endsWith(QLatin1Char('\n')))
            code.chop(1);
        // Leading spaces are swapped for placeholders here, since a later tidyBlock would
        // otherwise strip the indentation of the code.
        out += QStringLiteral("\n\n```\n") + keepIndentation(code) + QStringLiteral("\n```\n\n");
        return;
    }
    case Kind::link: {
        const QString text = inside(node, depth);
        const QString href = node->attribute(QStringLiteral("href")).trimmed();
        // With no address, no visible text or a script address, the content is written without
        // link syntax, keeping its outer spaces.
        if (href.isEmpty() || text.trimmed().isEmpty() ||
            href.startsWith(QLatin1String("javascript:"), Qt::CaseInsensitive))
            out += text;
        else
            out += QLatin1Char('[') + text.trimmed() + QStringLiteral("](") + href + QLatin1Char(')');
        return;
    }
    case Kind::image: {
        const QString alt = node->attribute(QStringLiteral("alt"));
        const QString src = node->attribute(QStringLiteral("src")).trimmed();
        if (src.isEmpty() || src.startsWith(QLatin1String("data:"), Qt::CaseInsensitive))
            out += alt; // inline image data would swamp the text
        else
            out += QStringLiteral("![") + alt + QStringLiteral("](") + src + QLatin1Char(')');
        return;
    }
    case Kind::list:
    case Kind::orderedList:
        list(node, depth, kindOf(node->tag) == Kind::orderedList, out);
        return;
    case Kind::quote: {
        // Tidied before prefixing, so the first line holds text and the breaks around inner
        // paragraphs do not become extra quoted lines.
        const QString text = tidyBlock(inside(node, depth));
        if (!text.isEmpty())
            out += QStringLiteral("\n\n") + indentLines(text, QStringLiteral("> "), QStringLiteral("> ")) +
                   QStringLiteral("\n\n");
        return;
    }
    case Kind::table:
        table(node, depth, out);
        return;
    case Kind::input:
        // Inside a list item this yields a task entry such as "- [x] done". The presence of the
        // checked attribute decides, whatever its value; other input types write nothing.
        if (node->attribute(QStringLiteral("type")).toLower() == QLatin1String("checkbox"))
            out += node->hasAttribute(QStringLiteral("checked")) ? QStringLiteral("[x] ") : QStringLiteral("[ ] ");
        return;
    case Kind::other:
        children(node, depth, out);
        return;
    }
}

// Writes one entry per child element with content; text lying directly in the list is skipped.
// Nested lists arrive as part of an item's body and are indented with it.
void Writer::list(const HtmlNode* node, int depth, bool ordered, QString& out) {
    QStringList items;
    int number = 1;
    if (ordered) {
        bool ok = false;
        // A missing or non-numeric start attribute leaves ok false and the count begins at 1.
        const int start = node->attribute(QStringLiteral("start")).toInt(&ok);
        if (ok)
            number = start;
    }
    for (const HtmlNode* kid : node->children) {
        if (kid->type != HtmlNode::Type::element)
            continue;
        QString body;
        if (kid->tag == QLatin1String("li")) {
            body = inside(kid, depth + 1);
        } else {
            // A child that is not an li goes through node so that its own kind applies. Its output
            // is copied just as inside's would be, so it is counted by hand.
            ++m_reshaping;
            this->node(kid, depth + 1, body);
            --m_reshaping;
        }
        body = tidyBlock(body);
        if (body.isEmpty())
            continue;
        // Empty items were skipped above, so they use up no number: with start 5 and an empty
        // second item, the written ones are "5. " and "6. ".
        const QString marker = ordered ? QString::number(number++) + QStringLiteral(". ") : QStringLiteral("- ");
        // Later lines are indented by the marker's width so they stay part of the item: three
        // columns under "9. ", four under "10. ".
        items.append(indentLines(body, marker, kept(marker.size())));
    }
    if (!items.isEmpty())
        out += QStringLiteral("\n\n") + items.join(QLatin1Char('\n')) + QStringLiteral("\n\n");
}

void Writer::table(const HtmlNode* node, int depth, QString& out) {
    QList<QStringList> rows;
    // Rows may sit directly in the table or in thead/tbody/tfoot (never nested deeper, so the
    // pending list stays small).
    std::vector<const HtmlNode*> pending{node};
    std::vector<const HtmlNode*> rowNodes;
    while (!pending.empty()) {
        const HtmlNode* n = pending.back();
        pending.pop_back();
        // Reverse pushing keeps rows in document order. Cells are not followed, so rows of a table
        // inside a cell are not mistaken for rows of this one.
        for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) {
            const HtmlNode* kid = *it;
            if (kid->type != HtmlNode::Type::element)
                continue;
            if (kid->tag == QLatin1String("thead") || kid->tag == QLatin1String("tbody") ||
                kid->tag == QLatin1String("tfoot"))
                pending.push_back(kid);
            else if (kid->tag == QLatin1String("tr"))
                pending.push_back(kid);
        }
        if (n->tag == QLatin1String("tr"))
            rowNodes.push_back(n);
    }
    for (const HtmlNode* row : rowNodes) {
        QStringList cells;
        for (const HtmlNode* cell : row->children) {
            if (cell->type != HtmlNode::Type::element ||
                (cell->tag != QLatin1String("td") && cell->tag != QLatin1String("th")))
                continue;
            // The extra depth accounts for the row and cell levels, which are stepped over here
            // without going through node.
            QString text = tidyBlock(inside(cell, depth + 2));
            // A row must fit on one line, and a bare bar would start a new cell, so "a|b" is
            // written as "a\|b".
            text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('|'), QStringLiteral("\\|"));
            cells.append(text);
        }
        if (!cells.isEmpty())
            rows.append(cells);
    }
    if (rows.isEmpty())
        return;
    qsizetype columns = 0;
    for (const auto& row : rows)
        columns = qMax(columns, row.size());
    // Takes the cells by value because it pads short rows to the widest one: a lone "a" in three
    // columns gives "| a |  |  |".
    auto line = [&](QStringList cells) {
        while (cells.size() < columns)
            cells.append(QString{});
        return QStringLiteral("| ") + cells.join(QStringLiteral(" | ")) + QStringLiteral(" |");
    };
    // Markdown tables need a header followed by a dashed line, so the first row serves as header
    // whether its cells are th or td.
    QStringList lines{line(rows.first())};
    lines.append(line(QStringList(columns, QStringLiteral("---"))));
    for (qsizetype r = 1; r < rows.size(); ++r)
        lines.append(line(rows[r]));
    out += QStringLiteral("\n\n") + lines.join(QLatin1Char('\n')) + QStringLiteral("\n\n");
}

} // namespace

// Owns the parsed tree, whose nodes the writer uses through plain pointers, so it must outlive any
// conversion.
struct Markdown::Document {
    explicit Document(const QString& html) : tree(html) {}
    HtmlTree tree;
};

Markdown::Markdown(const QString& html) : m_document(std::make_unique<Document>(html)) {}

// Defaulted at this point because Document is complete here, as destroying it through a unique_ptr
// requires.
Markdown::~Markdown() = default;

QString Markdown::convert() const {
    // A new writer and string for each call, with the tree only read, so repeated calls give the
    // same text.
    Writer writer;
    QString out;
    writer.node(m_document->tree.root(), 0, out);
    // The order is essential: placeholders become spaces after the last tidy, or the indentation
    // of code and list items would be stripped.
    return tidyBlock(out).replace(keptSpace, QLatin1Char(' '));
}

} // namespace Rendak
