#include "VTDocs/HTMLProcessor.h"

#include "VTDocs/VTDocsError.h"
#include "VTDocs/html/HTMLDocument.h"

#include <QSet>
#include <QStringList>

const char* const HTMLProcessor::removalSelector = "script, style, noscript, iframe, form";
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

QString markupOf(const QList<HTMLNode*>& elements) {
    const QSet<const HTMLNode*> matched(elements.begin(), elements.end());
    QStringList parts;
    for (const HTMLNode* element : elements) {
        bool nested = false;
        for (const HTMLNode* a = element->parent; a && !nested; a = a->parent)
            nested = matched.contains(a);
        if (!nested)
            parts.append(HTMLDocument::innerHTML(element));
    }
    return parts.join(u'\n');
}

} // namespace

QString HTMLProcessor::extractMainContent(const QString& html) {
    try {
        HTMLDocument document = HTMLDocument::parse(html);
        HTMLDocument::remove(document.select(QString::fromLatin1(removalSelector)));
        for (const char* selector : mainContentSelectors) {
            const QList<HTMLNode*> matches = document.select(QString::fromLatin1(selector));
            if (!matches.isEmpty())
                return markupOf(matches);
        }
        if (const HTMLNode* body = document.body())
            return HTMLDocument::innerHTML(body);
        return html;
    } catch (...) {
        return html;
    }
}
