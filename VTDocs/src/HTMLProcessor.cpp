/*
 * Cuts an HTML page down to its main content. mainContent() first removes unwanted elements from
 * the tree, then takes the matches of the first selector that finds something, or else the body.
 * extractMainContent() wraps this for text input and writes the chosen elements' inner markup back
 * out.
 */
#include "VTDocs/HTMLProcessor.h"

#include "VTDocs/VTDocsError.h"
#include "VTDocs/html/HTMLDocument.h"

#include <QSet>
#include <QStringList>

const char* const HTMLProcessor::removalSelector = "script, style, noscript, iframe, form";
// Order is priority: on a page with both an article and a ".content" element outside it, just the
// article is kept.
const char* const HTMLProcessor::mainContentSelectors[10] = {"article",       "main",          ".content", "#content",
                                                             ".post",         "#post",         ".article", "#article",
                                                             ".post-content", ".entry-content"};

HTMLProcessorError::HTMLProcessorError(Kind kind, std::exception_ptr underlying)
    : m_kind(kind), m_underlying(std::move(underlying)) {
    switch (m_kind) {
    case Kind::unexpectedError:
        m_description = describeError(m_underlying);
        break;
    case Kind::parsingError:
        m_description = QStringLiteral("The page could not be parsed.");
        break;
    case Kind::noContentFound:
        m_description = QStringLiteral("The page has no content.");
        break;
    }
    m_utf8 = m_description.toUtf8();
}

HTMLProcessorError HTMLProcessorError::unexpectedError(std::exception_ptr underlying) {
    return HTMLProcessorError(Kind::unexpectedError, std::move(underlying));
}

namespace {

// The matches that are not inside another match.
QList<HTMLNode*> outermost(const QList<HTMLNode*>& elements) {
    // A set makes each step up the parent chain a single lookup.
    const QSet<const HTMLNode*> matched(elements.begin(), elements.end());
    QList<HTMLNode*> kept;
    for (HTMLNode* element : elements) {
        bool nested = false;
        // For an article inside another article, the walk up from the inner one meets the outer
        // and drops the inner, whose text would otherwise appear twice.
        for (const HTMLNode* a = element->parent; a && !nested; a = a->parent)
            nested = matched.contains(a);
        if (!nested)
            kept.append(element);
    }
    return kept;
}

} // namespace

std::optional<QList<HTMLNode*>> HTMLProcessor::mainContent(HTMLDocument& document) {
    return mainContent(document, document.select(QString::fromLatin1(removalSelector)));
}

// Changes the document. The nodes in removed must belong to it, and they go before the selectors
// run, so a match inside a form is not found.
std::optional<QList<HTMLNode*>> HTMLProcessor::mainContent(HTMLDocument& document, const QList<HTMLNode*>& removed) {
    HTMLDocument::remove(removed);
    for (const char* selector : mainContentSelectors) {
        const QList<HTMLNode*> matches = document.select(QString::fromLatin1(selector));
        if (!matches.isEmpty())
            return outermost(matches);
    }
    if (HTMLNode* body = document.body())
        return QList<HTMLNode*>{body};
    return std::nullopt;
}

QString HTMLProcessor::extractMainContent(const QString& html) {
    try {
        HTMLDocument document = HTMLDocument::parse(html);
        const std::optional<QList<HTMLNode*>> content = mainContent(document);
        if (!content)
            return html;
        QStringList parts;
        for (const HTMLNode* element : *content)
            parts.append(HTMLDocument::innerHTML(element));
        return parts.join(u'\n');
    } catch (...) {
        // Any failure gives back the whole page unchanged, as a page without a body does above, so
        // callers get text rather than an exception.
        return html;
    }
}
