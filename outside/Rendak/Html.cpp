/*
 * Turns Markdown into HTML or plain text with cmark-gfm. Both conversions share one parse and
 * differ in the renderer, and Parsed keeps the parser and document alive until the output has been
 * copied into a QString.
 */
#include "Rendak/Rendak.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <cstdlib>

namespace Rendak {
namespace {

struct Parsed {
    cmark_parser* parser = nullptr;
    cmark_node* document = nullptr;
    ~Parsed() {
        if (document)
            cmark_node_free(document);
        // The parser has to last through rendering, because the HTML renderer is given the
        // extension list that belongs to it.
        if (parser)
            cmark_parser_free(parser);
    }
};

void parse(const QString& markdown, Parsed& out) {
    // Must run before the lookups below, which find only registered extensions.
    cmark_gfm_core_extensions_ensure_registered();
    out.parser = cmark_parser_new(CMARK_OPT_DEFAULT);
    for (const char* name : {"table", "strikethrough", "tasklist", "autolink"}) {
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(out.parser, extension);
    }
    const QByteArray utf8 = markdown.toUtf8();
    cmark_parser_feed(out.parser, utf8.constData(), size_t(utf8.size()));
    out.document = cmark_parser_finish(out.parser);
}

// Takes ownership of the buffer cmark allocated and frees it once its text is copied.
QString take(char* rendered) {
    QString out = QString::fromUtf8(rendered);
    std::free(rendered);
    return out;
}

} // namespace

QString Html::convert() const {
    Parsed parsed;
    parse(m_markdown, parsed);
    // No trailing line break: pasted into a rich-text field it would become a trailing space.
    QString html =
        take(cmark_render_html(parsed.document, CMARK_OPT_DEFAULT, cmark_parser_get_syntax_extensions(parsed.parser)));
    while (html.endsWith(QLatin1Char('\n')))
        html.chop(1);
    return html;
}

QString PlainText::convert() const {
    Parsed parsed;
    parse(m_markdown, parsed);
    // A width of 0 turns line wrapping off.
    QString text = take(cmark_render_plaintext(parsed.document, CMARK_OPT_DEFAULT, 0));
    while (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

} // namespace Rendak
