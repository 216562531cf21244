/*
 * Shows Markdown in a text browser. The source goes through cmark to HTML, a few tags are swapped
 * for ones the text document can draw, and setHtml lays the result out under a style sheet set in
 * the constructor. Link clicks are handled here instead of by the browser's own navigation, and
 * textHeight measures the laid-out text for whoever sizes the page.
 */
#include "VTViewerUI/MarkdownView.h"

#include "MarkdownAccessible.h"

#include "VTViewerCore/Color.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QScrollBar>
#include <QTextDocument>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <cstdlib>

namespace {

// The page is always dark, so text and links always take their dark-appearance colours.
const char* const kTheme = R"css(
body { color: #F5F5F7; font-size: 15px; }
a { color: #2997FF; text-decoration: none; }
h1 { font-size: 28px; font-weight: 600; margin-top: 8px; margin-bottom: 12px; }
h2 { font-size: 23px; font-weight: 600; margin-top: 20px; margin-bottom: 10px; }
h3 { font-size: 19px; font-weight: 600; margin-top: 18px; margin-bottom: 8px; }
h4, h5, h6 { font-size: 16px; font-weight: 600; margin-top: 16px; margin-bottom: 6px; }
p { margin-top: 0px; margin-bottom: 12px; line-height: 135%; }
li { margin-bottom: 4px; }
code { font-family: "DejaVu Sans Mono", monospace; background-color: #2C2C2E; color: #F5F5F7; }
pre { font-family: "DejaVu Sans Mono", monospace; background-color: #2C2C2E; color: #F5F5F7;
      margin-top: 4px; margin-bottom: 12px; }
blockquote { color: #A1A1A6; margin-left: 16px; }
th { font-weight: 600; background-color: #2C2C2E; }
th, td { border: 1px solid #424245; padding: 6px; }
table { border-collapse: collapse; margin-bottom: 12px; }
hr { color: #424245; }
)css";

QString cmarkHtml(const QByteArray& markdown) {
    cmark_gfm_core_extensions_ensure_registered();
    const int options = CMARK_OPT_DEFAULT; // safe: raw HTML and unsafe link schemes are left out
    cmark_parser* parser = cmark_parser_new(options);
    // An extension the library does not have is skipped, and its syntax then stays plain text.
    // Attaching has to come before the first feed, because parsing starts there.
    for (const char* name : {"table", "tasklist", "strikethrough"}) {
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser, extension);
    }
    cmark_parser_feed(parser, markdown.constData(), size_t(markdown.size()));
    cmark_node* document = cmark_parser_finish(parser);
    // The extension list belongs to the parser, so the parser is freed only after rendering. The
    // HTML is a C buffer that the caller frees, after QString has copied it.
    char* html = cmark_render_html(document, options, cmark_parser_get_syntax_extensions(parser));
    QString result = QString::fromUtf8(html);
    std::free(html);
    cmark_node_free(document);
    cmark_parser_free(parser);
    return result;
}

} // namespace

MarkdownView::MarkdownView(QWidget* parent) : QTextBrowser(parent) {
    // Registered before a screen reader can ask for this view, since Qt keeps the first interface
    // it makes for an object.
    installMarkdownAccessible();
    setObjectName(QStringLiteral("MarkdownView"));
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // A code line longer than the page scrolls instead of being cut.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Keeps the browser from loading a clicked link as its own page; anchorClicked is still sent
    // and decides below.
    setOpenLinks(false);
    setAccessibleName(QStringLiteral("Answer"));
    setSearchPaths({});
    document()->setDocumentMargin(padding);
    // A default style sheet affects only content set after it, so it must be in place before the
    // first setMarkdown.
    document()->setDefaultStyleSheet(QString::fromLatin1(kTheme));

    QPalette pal = palette();
    const QColor page = Color(QStringLiteral("#1C1D1F"));
    pal.setColor(QPalette::Base, page);
    pal.setColor(QPalette::Window, page);
    pal.setColor(QPalette::Text, QColor(0xF5, 0xF5, 0xF7));
    pal.setColor(QPalette::Link, QColor(0x29, 0x97, 0xFF));
    setPalette(pal);
    viewport()->setAutoFillBackground(true);

    connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl& url) {
        // Only absolute web and mail links leave the view; relative ones have nothing to resolve against.
        const QString scheme = url.scheme().toLower();
        if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto"))
            QDesktopServices::openUrl(url);
    });
}

void MarkdownView::setMarkdown(const QString& markdown) {
    m_markdown = markdown;
    setHtml(renderHtml(markdown));
}

// The height depends on where lines wrap, so the text width is first matched to the viewport,
// which may lay the document out again. The size includes the margin above and below: 332 with a
// margin of 16 gives 300.
double MarkdownView::textHeight() const {
    QTextDocument* doc = document();
    if (doc->textWidth() != viewport()->width())
        doc->setTextWidth(viewport()->width());
    return std::max(0.0, doc->size().height() - 2 * doc->documentMargin());
}

QString MarkdownView::renderHtml(const QString& markdown) {
    QString html = cmarkHtml(markdown.toUtf8());
    // The text document knows no form inputs and no <del>; task-list boxes become check marks.
    html.replace(QStringLiteral("<input type=\"checkbox\" checked=\"\" disabled=\"\" />"), QStringLiteral("☑"));
    // These strings have to match cmark's output to the letter, spaces and attribute order
    // included. The same characters typed in the Markdown arrive escaped, so they are not
    // replaced.
    html.replace(QStringLiteral("<input type=\"checkbox\" disabled=\"\" />"), QStringLiteral("☐"));
    html.replace(QStringLiteral("<del>"), QStringLiteral("<s>"));
    html.replace(QStringLiteral("</del>"), QStringLiteral("</s>"));
    return html;
}

// Every request for a resource, such as an image named in the text, gets an empty value from the
// view, whatever its type or address.
QVariant MarkdownView::loadResource(int, const QUrl&) {
    return {};
}
