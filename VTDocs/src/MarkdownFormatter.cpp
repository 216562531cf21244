/*
 * Turns a tree of document elements into Markdown text, appending what each root element renders
 * to and cleaning up the whole at the end. The recursive renderer returns a string that carries
 * its own surrounding newlines, so callers concatenate without separators and surplus blank lines
 * are left to the final cleanup. Tables take a separate path that measures all rows before writing
 * the first, because the header fixes the column count. Formatting a const structure leaves it
 * intact; formatting an rvalue empties the elements as it goes, to keep peak memory down.
 */
#include "VTDocs/MarkdownFormatter.h"

#include "TableFill.h"

#include "VTDocs/TextTrimming.h"

#include <QStringList>

#include <algorithm>

#ifdef __GLIBC__
#include <malloc.h>
#endif

using Element = DocumentStructure::Element;
using Kind = DocumentStructure::ElementType::Kind;
using TextTrimming::lineTrimmed;
using TextTrimming::trimmed;

namespace {

QString indentation(int level) {
    // Two spaces per level, so level 2 gives four; a negative level counts as 0.
    return QString(qMax(level, 0) * 2, u' ');
}

// Attribute values of another kind than expected count as absent.
bool isTrue(const QVariantMap& attributes, const QString& key) {
    const QVariant value = attributes.value(key);
    return value.typeId() == QMetaType::Bool && value.toBool();
}

// A present but empty string is returned as a value, so a caller's value_or fallback applies just
// to a missing or non-string attribute.
std::optional<QString> textAttribute(const QVariantMap& attributes, const QString& key) {
    const QVariant value = attributes.value(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

// Accepts the integer types listed; a bool, a double or a numeric string such as "3" gives
// nullopt.
std::optional<qlonglong> integerAttribute(const QVariantMap& attributes, const QString& key) {
    const QVariant value = attributes.value(key);
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return value.toLongLong();
    default:
        return std::nullopt;
    }
}

// The flags are tested in the order slide, sheet, page, and the first true one decides. A rule
// with none of them becomes a plain "---".
QString renderDelimiter(const Element& element) {
    const QVariantMap& a = element.attributes;
    if (isTrue(a, QStringLiteral("isSlideDelimiter")))
        return QStringLiteral("\n---") + element.content() + QStringLiteral("---\n\n");
    if (isTrue(a, QStringLiteral("isSheetDelimiter"))) {
        const QString name = textAttribute(a, QStringLiteral("sheetName")).value_or(element.content());
        return QStringLiteral("\n---") + name + QStringLiteral("---\n\n");
    }
    if (isTrue(a, QStringLiteral("isPageDelimiter"))) {
        // Without an integer page number the marker reads "---Page 0---".
        const qlonglong page = integerAttribute(a, QStringLiteral("pageNumber")).value_or(0);
        return QStringLiteral("\n---Page ") + QString::number(page) + QStringLiteral("---\n\n");
    }
    return QStringLiteral("\n---\n\n");
}

// Inline text for a table cell. It differs from render() in that the result must fit on one table
// line.
QString runText(const Element& run) {
    QString text;
    switch (run.type().kind()) {
    case Kind::bold:
        text = QStringLiteral("**") + run.content() + QStringLiteral("**");
        break;
    case Kind::italic:
        text = u'*' + run.content() + u'*';
        break;
    case Kind::inlineCode:
        text = u'`' + run.content() + u'`';
        break;
    case Kind::link:
        text = u'[' + run.content() + QStringLiteral("](") +
               textAttribute(run.attributes, QStringLiteral("href")).value_or(QString()) + u')';
        break;
    // Other kinds contribute their own content; their children are not visited.
    default:
        text = run.content();
        break;
    }
    // A raw newline would end the table row and a raw pipe would start a new cell. Replacing after
    // the marks are added covers the link target too: bold "a|b" becomes "**a\|b**".
    text.replace(u'\n', QStringLiteral("<br>"));
    text.replace(u'|', QStringLiteral("\\|"));
    return text;
}

// The cell's own content comes first, then its child runs, joined to each other without a
// separator. Content is trimmed before newlines are replaced, so those at its edges do not turn
// into <br>.
QString cellText(const Element& cell) {
    QString content = trimmed(cell.content());
    content.replace(u'|', QStringLiteral("\\|"));
    if (content.contains(u'\n'))
        content.replace(u'\n', QStringLiteral("<br>"));
    QString runs;
    for (const Element& child : cell.children)
        runs += runText(child);
    if (runs.isEmpty())
        return content;
    return content.isEmpty() ? runs : content + u' ' + runs;
}

// One row as a pipe-table line of the given number of columns, missing cells left empty.
void appendRow(QString& out, const Element& row, qsizetype columns) {
    out += QStringLiteral("| ");
    qsizetype written = 0;
    for (const Element& cell : row.children) {
        if (cell.type().kind() != Kind::tableCell)
            continue;
        if (written++ > 0)
            out += QStringLiteral(" | ");
        out += cellText(cell);
    }
    // Pads up to columns; 0 turns padding off. One cell "a" with columns 3 gives "| a |  |  |".
    for (; written < columns; ++written) {
        if (written > 0)
            out += QStringLiteral(" | ");
    }
    out += QStringLiteral(" |\n");
}

// Rows written between returns of their freed memory to the system: the Markdown grows in one
// block of its own, which the many small blocks of the written rows cannot serve.
constexpr qsizetype rowsPerReturn = 16384;

void returnFreedMemory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

// Appends the table to out, row by row; with release each row's cells go once written, so a
// large sheet is not held beside its Markdown.
void appendTable(QString& out, QList<Element>& rows, bool release) {
    // First pass: counts rows, the widest row and all cells. Children that are not rows, or not
    // cells within a row, are ignored in both passes.
    qsizetype columns = 0;
    qsizetype rowCount = 0;
    qsizetype cells = 0;
    for (const Element& row : std::as_const(rows)) {
        if (row.type().kind() != Kind::tableRow)
            continue;
        ++rowCount;
        const qsizetype width = std::count_if(row.children.cbegin(), row.children.cend(),
                                              [](const Element& c) { return c.type().kind() == Kind::tableCell; });
        cells += width;
        columns = qMax(columns, width);
    }
    // When this is false, short rows after the first are written without padding.
    const bool fill = TableFill::fillsRows(rowCount, columns, cells);
    out += u'\n';
    // A table without any cell leaves just the two newlines around this block.
    if (rowCount > 0 && columns > 0) {
        bool first = true;
        for (qsizetype r = 0; r < rows.size(); ++r) {
            // Read through as_const so that a list shared with the caller is not detached and
            // copied.
            const Element& row = std::as_const(rows)[r];
            if (row.type().kind() != Kind::tableRow)
                continue;
            // The first row is padded regardless of fill, because it must have as many cells as
            // the delimiter line below it.
            appendRow(out, row, first || fill ? columns : 0);
            if (first) {
                first = false;
                // The first row serves as the header. Two columns give "| --- | --- |".
                out += QStringLiteral("| ") + QStringList(columns, QStringLiteral("---")).join(QStringLiteral(" | ")) +
                       QStringLiteral(" |\n");
            }
            if (release) {
                // Assigning a new list gives up the storage, where clear() could keep the
                // capacity. The row reference is not used after this point.
                rows[r].children = QList<Element>();
                if ((r + 1) % rowsPerReturn == 0)
                    returnFreedMemory();
            }
        }
    }
    out += u'\n';
}

// Copying the list is cheap, as it shares its data with the element. With release false,
// appendTable does not modify it, so no deep copy follows.
QString renderTable(const Element& table) {
    QString out;
    QList<Element> rows = table.children;
    appendTable(out, rows, false);
    return out;
}

// Children take precedence over the quote's own content and start again at level 0. Every
// resulting line gets the prefix: "a\nb" becomes "> a" and "> b", and an empty quote still yields
// one "> " line.
QString renderBlockquote(const Element& quote) {
    QString text;
    if (!quote.children.isEmpty()) {
        QStringList pieces;
        for (const Element& child : quote.children)
            pieces.append(lineTrimmed(MarkdownFormatter::render(child, 0)));
        text = pieces.join(u'\n');
    } else {
        text = trimmed(quote.content());
    }
    QString out = QStringLiteral("\n");
    for (const QString& piece : text.split(u'\n'))
        out += QStringLiteral("> ") + piece + u'\n';
    return out + u'\n';
}

} // namespace

// level is the list nesting depth: a list indents its markers by it and hands level + 1 to its
// children, while other containers pass it on unchanged.
QString MarkdownFormatter::render(const Element& element, int level) {
    const auto& type = element.type();
    switch (type.kind()) {
    case Kind::heading:
        return u'\n' + QString(qMax(type.level(), 0), u'#') + u' ' + trimmed(element.content()) +
               QStringLiteral("\n\n");
    case Kind::paragraph: {
        QString text;
        // Children are joined without separators, so inline runs must carry their own spaces.
        // Blank content without children yields nothing, not even a blank line.
        if (!element.children.isEmpty()) {
            for (const Element& child : element.children)
                text += render(child, level);
        } else {
            text = element.content();
            if (trimmed(text).isEmpty())
                return {};
        }
        return trimmed(text) + QStringLiteral("\n\n");
    }
    case Kind::list: {
        if (element.children.isEmpty())
            return QStringLiteral("\n");
        QString out;
        int number = 1;
        for (const Element& child : element.children) {
            // The number counts every child from 1, whatever its kind.
            const QString marker = type.ordered() ? QString::number(number) + u'.' : QStringLiteral("*");
            out += indentation(level) + marker + u' ' + render(child, level + 1);
            ++number;
        }
        return out + u'\n';
    }
    case Kind::listItem: {
        QString text;
        if (!element.children.isEmpty()) {
            QStringList pieces;
            for (const Element& child : element.children)
                pieces.append(lineTrimmed(render(child, level)));
            text = pieces.join(u'\n');
        } else {
            text = trimmed(element.content());
        }
        // Continuation lines are indented to stay inside the item. Items of a top-level list
        // arrive with level 1, so "a\nb" gets four spaces before "b".
        text.replace(u'\n', u'\n' + indentation(level) + QStringLiteral("  "));
        return trimmed(text) + u'\n';
    }
    case Kind::codeBlock:
        return QStringLiteral("\n```") + type.language().value_or(QString()) + u'\n' + trimmed(element.content()) +
               QStringLiteral("\n```\n\n");
    case Kind::table:
        return renderTable(element);
    // Reached when a row or cell is rendered outside a table, since appendTable writes its rows
    // itself.
    case Kind::tableRow:
    case Kind::tableCell:
        return element.content().isEmpty() ? QString() : element.content() + QStringLiteral("\n\n");
    case Kind::image:
        return indentation(level) + QStringLiteral("![") +
               textAttribute(element.attributes, QStringLiteral("alt")).value_or(QString()) + QStringLiteral("](") +
               textAttribute(element.attributes, QStringLiteral("src")).value_or(QString()) + QStringLiteral(")\n\n");
    case Kind::blockquote:
        return renderBlockquote(element);
    case Kind::horizontalRule:
        return renderDelimiter(element);
    case Kind::link:
        return u'[' + element.content() + QStringLiteral("](") +
               textAttribute(element.attributes, QStringLiteral("href")).value_or(QString()) + u')';
    case Kind::text:
        return element.content();
    case Kind::inlineCode:
        return u'`' + element.content() + u'`';
    case Kind::bold:
        return QStringLiteral("**") + element.content() + QStringLiteral("**");
    case Kind::italic:
        return u'*' + element.content() + u'*';
    }
    // Every case above returns, so this is reached just for a kind without a case.
    return {};
}

// Runs once over the complete text, since blank lines from neighbouring elements meet only after
// joining.
QString MarkdownFormatter::finalCleanup(QString text) {
    TextTrimming::collapseBlankLineRuns(text);
    if (!text.isEmpty() && !text.endsWith(u'\n'))
        text += u'\n';
    // Leaves at most two newlines at the end: four are cut to two.
    while (text.endsWith(QStringLiteral("\n\n\n")))
        text.chop(1);
    // Taken before trimming, so text that trims away to nothing still yields a newline while empty
    // input stays empty.
    const bool wasEmpty = text.isEmpty();
    text = TextTrimming::spaceTrimmed(text);
    if (!wasEmpty)
        text += u'\n';
    return text;
}

QString MarkdownFormatter::format(const DocumentStructure& documentStructure) {
    QString text;
    for (const Element& element : documentStructure.rootElements())
        text += render(element, 0);
    return finalCleanup(std::move(text));
}

// Same rendering as the const overload, but consumes the structure.
QString MarkdownFormatter::format(DocumentStructure&& documentStructure) {
    QList<Element> elements = documentStructure.takeRootElements();
    QString text;
    for (qsizetype i = 0; i < elements.size(); ++i) {
        Element& element = elements[i];
        if (element.type().kind() == Kind::table) {
            element.attributes = QVariantMap(); // its texts again, which the Markdown does not read
            // Root tables are written straight into text, with their rows released on the way;
            // tables nested in other elements go through render() and are not.
            appendTable(text, element.children, true);
        } else {
            text += render(element, 0);
        }
        // Frees each element once written, so the tree shrinks while the text grows.
        element.children = QList<Element>();
        element.attributes = QVariantMap();
    }
    return finalCleanup(std::move(text));
}
