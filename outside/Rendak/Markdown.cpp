#include "Rendak/Rendak.h"

#include <QRegularExpression>
#include <QStringList>

#include <functional>

#include <gumbo.h>

namespace Rendak {

struct Markdown::Document {
    GumboOutput* output = nullptr;
};

namespace {

// Deeper nesting than this is read as plain text, so hostile input cannot exhaust the stack.
constexpr int maxDepth = 200;
// Indentation that must survive the clean-up of white space around line breaks.
constexpr QChar keptSpace(0xE000);

QString kept(qsizetype count) {
    return QString(count, keptSpace);
}

QString attribute(const GumboElement& element, const char* name) {
    const GumboAttribute* attr = gumbo_get_attribute(&element.attributes, name);
    return attr ? QString::fromUtf8(attr->value) : QString{};
}

QString styleOf(const GumboElement& element) {
    return attribute(element, "style").remove(QLatin1Char(' ')).toLower();
}

// Wraps inline text in a marker, keeping the spaces at its ends outside the marker.
QString wrap(const QString& inner, const QString& marker) {
    const QString core = inner.trimmed();
    if (core.isEmpty())
        return inner;
    const qsizetype lead = inner.indexOf(core);
    return inner.left(lead) + marker + core + marker + inner.mid(lead + core.size());
}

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
        while (n < line.size() && (line[n] == QLatin1Char(' ') || line[n] == QLatin1Char('\t')))
            ++n;
        line = kept(n) + line.mid(n);
    }
    return lines.join(QLatin1Char('\n'));
}

QString tidyBlock(const QString& text) {
    static const QRegularExpression spacesAroundBreaks(QStringLiteral("[ \\t]*\\n[ \\t]*"));
    static const QRegularExpression manyBreaks(QStringLiteral("\\n{3,}"));
    QString out = text;
    out.replace(spacesAroundBreaks, QStringLiteral("\n"));
    out.replace(manyBreaks, QStringLiteral("\n\n"));
    return out.trimmed();
}

class Writer {
public:
    QString node(const GumboNode* node, int depth);

private:
    QString children(const GumboNode* node, int depth);
    QString element(const GumboNode* node, int depth);
    QString list(const GumboNode* node, int depth, bool ordered);
    QString table(const GumboNode* node, int depth);
    static QString rawText(const GumboNode* node);
    bool m_inPre = false;
};

QString Writer::children(const GumboNode* node, int depth) {
    QString out;
    const GumboVector& kids = node->v.element.children;
    for (unsigned i = 0; i < kids.length; ++i)
        out += this->node(static_cast<const GumboNode*>(kids.data[i]), depth + 1);
    return out;
}

QString Writer::rawText(const GumboNode* root) {
    // Iterative: this is also the fallback below the depth limit, so the tree may be arbitrarily deep.
    QString out;
    QList<const GumboNode*> pending{root};
    while (!pending.isEmpty()) {
        const GumboNode* node = pending.takeLast();
        if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA) {
            out += QString::fromUtf8(node->v.text.text);
            continue;
        }
        if (node->type != GUMBO_NODE_ELEMENT)
            continue;
        if (node->v.element.tag == GUMBO_TAG_BR) {
            out += QLatin1Char('\n');
            continue;
        }
        const GumboVector& kids = node->v.element.children;
        for (unsigned i = kids.length; i > 0; --i)
            pending.append(static_cast<const GumboNode*>(kids.data[i - 1]));
    }
    return out;
}

QString Writer::node(const GumboNode* node, int depth) {
    switch (node->type) {
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_WHITESPACE:
    case GUMBO_NODE_CDATA: {
        QString text = QString::fromUtf8(node->v.text.text);
        if (m_inPre)
            return text;
        static const QRegularExpression space(QStringLiteral("\\s+"));
        return text.replace(space, QStringLiteral(" "));
    }
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE:
        if (depth > maxDepth)
            return rawText(node);
        return element(node, depth);
    case GUMBO_NODE_DOCUMENT: {
        QString out;
        const GumboVector& kids = node->v.document.children;
        for (unsigned i = 0; i < kids.length; ++i)
            out += this->node(static_cast<const GumboNode*>(kids.data[i]), depth + 1);
        return out;
    }
    case GUMBO_NODE_COMMENT:
        return {};
    }
    return {};
}

QString Writer::element(const GumboNode* node, int depth) {
    const GumboElement& el = node->v.element;
    const QString style = styleOf(el);
    switch (el.tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_META:
    case GUMBO_TAG_LINK:
        return {};
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6: {
        const int level = int(el.tag - GUMBO_TAG_H1) + 1;
        const QString text = tidyBlock(children(node, depth)).replace(QLatin1Char('\n'), QLatin1Char(' '));
        if (text.isEmpty())
            return {};
        return QStringLiteral("\n\n") + QString(level, QLatin1Char('#')) + QLatin1Char(' ') + text +
               QStringLiteral("\n\n");
    }
    case GUMBO_TAG_P:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_DD:
        return QStringLiteral("\n\n") + children(node, depth) + QStringLiteral("\n\n");
    case GUMBO_TAG_BR:
        return QStringLiteral("\n");
    case GUMBO_TAG_HR:
        return QStringLiteral("\n\n---\n\n");
    case GUMBO_TAG_B:
    case GUMBO_TAG_STRONG:
        // Some editors wrap a whole copy in <b style="font-weight:normal">.
        if (style.contains(QLatin1String("font-weight:normal")) || style.contains(QLatin1String("font-weight:400")))
            return children(node, depth);
        return wrap(children(node, depth), QStringLiteral("**"));
    case GUMBO_TAG_I:
    case GUMBO_TAG_EM:
        return wrap(children(node, depth), QStringLiteral("*"));
    case GUMBO_TAG_S:
    case GUMBO_TAG_STRIKE:
    case GUMBO_TAG_DEL:
        return wrap(children(node, depth), QStringLiteral("~~"));
    case GUMBO_TAG_SPAN: {
        QString inner = children(node, depth);
        if (style.contains(QLatin1String("font-weight:700")) || style.contains(QLatin1String("font-weight:bold")))
            inner = wrap(inner, QStringLiteral("**"));
        if (style.contains(QLatin1String("font-style:italic")))
            inner = wrap(inner, QStringLiteral("*"));
        return inner;
    }
    case GUMBO_TAG_CODE:
        if (m_inPre)
            return rawText(node);
        return wrap(rawText(node), QStringLiteral("`"));
    case GUMBO_TAG_PRE: {
        QString code = rawText(node);
        while (code.endsWith(QLatin1Char('\n')))
            code.chop(1);
        return QStringLiteral("\n\n```\n") + keepIndentation(code) + QStringLiteral("\n```\n\n");
    }
    case GUMBO_TAG_A: {
        const QString inner = children(node, depth);
        const QString href = attribute(el, "href").trimmed();
        if (href.isEmpty() || inner.trimmed().isEmpty() ||
            href.startsWith(QLatin1String("javascript:"), Qt::CaseInsensitive))
            return inner;
        return QLatin1Char('[') + inner.trimmed() + QStringLiteral("](") + href + QLatin1Char(')');
    }
    case GUMBO_TAG_IMG: {
        const QString alt = attribute(el, "alt");
        const QString src = attribute(el, "src").trimmed();
        if (src.isEmpty() || src.startsWith(QLatin1String("data:"), Qt::CaseInsensitive))
            return alt; // inline image data would swamp the text
        return QStringLiteral("![") + alt + QStringLiteral("](") + src + QLatin1Char(')');
    }
    case GUMBO_TAG_UL:
    case GUMBO_TAG_OL:
        return list(node, depth, el.tag == GUMBO_TAG_OL);
    case GUMBO_TAG_BLOCKQUOTE: {
        const QString inner = tidyBlock(children(node, depth));
        if (inner.isEmpty())
            return {};
        return QStringLiteral("\n\n") + indentLines(inner, QStringLiteral("> "), QStringLiteral("> ")) +
               QStringLiteral("\n\n");
    }
    case GUMBO_TAG_TABLE:
        return table(node, depth);
    case GUMBO_TAG_INPUT:
        if (attribute(el, "type").toLower() == QLatin1String("checkbox"))
            return gumbo_get_attribute(&el.attributes, "checked") ? QStringLiteral("[x] ") : QStringLiteral("[ ] ");
        return {};
    default:
        return children(node, depth);
    }
}

QString Writer::list(const GumboNode* node, int depth, bool ordered) {
    QStringList items;
    int number = 1;
    if (ordered) {
        bool ok = false;
        const int start = attribute(node->v.element, "start").toInt(&ok);
        if (ok)
            number = start;
    }
    const GumboVector& kids = node->v.element.children;
    for (unsigned i = 0; i < kids.length; ++i) {
        const auto* kid = static_cast<const GumboNode*>(kids.data[i]);
        if (kid->type != GUMBO_NODE_ELEMENT)
            continue;
        const QString body =
            tidyBlock(kid->v.element.tag == GUMBO_TAG_LI ? children(kid, depth + 1) : this->node(kid, depth + 1));
        if (body.isEmpty())
            continue;
        const QString marker = ordered ? QString::number(number++) + QStringLiteral(". ") : QStringLiteral("- ");
        items.append(indentLines(body, marker, kept(marker.size())));
    }
    if (items.isEmpty())
        return {};
    return QStringLiteral("\n\n") + items.join(QLatin1Char('\n')) + QStringLiteral("\n\n");
}

QString Writer::table(const GumboNode* node, int depth) {
    QList<QStringList> rows;
    // Rows may sit directly in the table or in thead/tbody/tfoot.
    std::function<void(const GumboNode*)> collect = [&](const GumboNode* n) {
        const GumboVector& kids = n->v.element.children;
        for (unsigned i = 0; i < kids.length; ++i) {
            const auto* kid = static_cast<const GumboNode*>(kids.data[i]);
            if (kid->type != GUMBO_NODE_ELEMENT)
                continue;
            const GumboTag tag = kid->v.element.tag;
            if (tag == GUMBO_TAG_THEAD || tag == GUMBO_TAG_TBODY || tag == GUMBO_TAG_TFOOT) {
                collect(kid);
            } else if (tag == GUMBO_TAG_TR) {
                QStringList cells;
                const GumboVector& cellNodes = kid->v.element.children;
                for (unsigned c = 0; c < cellNodes.length; ++c) {
                    const auto* cell = static_cast<const GumboNode*>(cellNodes.data[c]);
                    if (cell->type != GUMBO_NODE_ELEMENT ||
                        (cell->v.element.tag != GUMBO_TAG_TD && cell->v.element.tag != GUMBO_TAG_TH))
                        continue;
                    QString text = tidyBlock(children(cell, depth + 2));
                    text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('|'), QStringLiteral("\\|"));
                    cells.append(text);
                }
                if (!cells.isEmpty())
                    rows.append(cells);
            }
        }
    };
    collect(node);
    if (rows.isEmpty())
        return {};
    qsizetype columns = 0;
    for (const auto& row : rows)
        columns = qMax(columns, row.size());
    auto line = [&](QStringList cells) {
        while (cells.size() < columns)
            cells.append(QString{});
        return QStringLiteral("| ") + cells.join(QStringLiteral(" | ")) + QStringLiteral(" |");
    };
    QStringList lines{line(rows.first())};
    lines.append(line(QStringList(columns, QStringLiteral("---"))));
    for (qsizetype r = 1; r < rows.size(); ++r)
        lines.append(line(rows[r]));
    return QStringLiteral("\n\n") + lines.join(QLatin1Char('\n')) + QStringLiteral("\n\n");
}

} // namespace

Markdown::Markdown(const QString& html) : m_document(new Document) {
    const QByteArray utf8 = html.toUtf8();
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0; // each recorded error copies the open-element stack: deep nesting would exhaust memory
    m_document->output = gumbo_parse_with_options(&options, utf8.constData(), size_t(utf8.size()));
    if (!m_document->output) {
        delete m_document;
        throw RendakError("The HTML could not be parsed.");
    }
}

Markdown::~Markdown() {
    gumbo_destroy_output(&kGumboDefaultOptions, m_document->output);
    delete m_document;
}

QString Markdown::convert() const {
    Writer writer;
    return tidyBlock(writer.node(m_document->output->document, 0)).replace(keptSpace, QLatin1Char(' '));
}

} // namespace Rendak
