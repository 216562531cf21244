/*
 * Extracts the plain text of an HTML subtree, reducing runs of whitespace to one space.
 * elementText walks the nodes, asks isBlockLevel where neighbouring words must be kept apart, and
 * asks preformats where whitespace must survive. The tag tests are case-sensitive, so tag names
 * have to arrive in lower case.
 */
#include "VTDocs/html/HTMLText.h"

#include "TagNames.h"

#include <vector>

namespace HTMLText {

bool isBlockLevel(const QString& tag) {
    // Built once, on the first call. br is absent from the set, and elementText tests for it
    // separately.
    static const TagNames tags{
        "address",  "article", "aside",    "blockquote", "body",     "center",     "dd",     "details", "dialog",
        "dir",      "div",     "dl",       "dt",         "fieldset", "figcaption", "figure", "footer",  "form",
        "frameset", "h1",      "h2",       "h3",         "h4",       "h5",         "h6",     "head",    "header",
        "hgroup",   "hr",      "html",     "legend",     "li",       "listing",    "main",   "menu",    "nav",
        "noframes", "ol",      "optgroup", "option",     "p",        "plaintext",  "pre",    "section", "summary",
        "table",    "caption", "colgroup", "col",        "tbody",    "td",         "tfoot",  "th",      "thead",
        "tr",       "ul",      "xmp",      "frame",      "title",    "script",     "style",  "noscript"};
    return tags.contains(tag);
}

bool isBlank(const QString& text) {
    for (QChar c : text) {
        if (!c.isSpace())
            return false;
    }
    return true;
}

bool preformats(const HTMLNode* node) {
    return node->isElement() && (node->tag == u"pre" || node->tag == u"textarea" || node->tag == u"listing");
}

QString elementText(const HTMLNode* node) {
    // A preformatted root also skips the trimming at the end, so its leading and trailing
    // whitespace is returned.
    if (preformats(node))
        return HTMLDocument::text(node); // all of it as written
    QString out;
    // A space is only owed here and gets written when more text follows. So "a ", a block boundary
    // and " b" together give "a b" with a single space, and no space is written before the first
    // text.
    bool pendingSpace = false;
    const auto separate = [&] { pendingSpace = true; };
    const auto append = [&](const QString& text, bool preformatted) {
        if (preformatted) {
            if (pendingSpace && !out.isEmpty() && !out.back().isSpace())
                out += u' ';
            pendingSpace = false;
            out += text;
            return;
        }
        for (QChar c : text) {
            if (c.isSpace()) {
                pendingSpace = true;
                continue;
            }
            if (pendingSpace && !out.isEmpty() && !out.back().isSpace())
                out += u' ';
            pendingSpace = false;
            out += c;
        }
    };

    // (node, leaving): a block element separates its text from what is around it on entry and exit.
    struct Step {
        const HTMLNode* node;
        bool leaving;
        int preDepth;
    };
    // An explicit stack instead of recursion, so deeply nested markup can't exhaust the call
    // stack.
    std::vector<Step> stack{{node, false, 0}};
    while (!stack.empty()) {
        const Step step = stack.back();
        stack.pop_back();
        const HTMLNode* current = step.node;
        if (current->type == HTMLNode::Type::text) {
            append(current->text, step.preDepth > 0);
            continue;
        }
        if (current->type != HTMLNode::Type::element && current->type != HTMLNode::Type::document)
            continue;
        const bool block = current->isElement() && (isBlockLevel(current->tag) || current->tag == u"br");
        if (step.leaving) {
            if (block)
                separate();
            continue;
        }
        if (block && current != node)
            separate();
        const int preDepth = step.preDepth + (preformats(current) ? 1 : 0);
        // Pushed before the children, so it is popped after all of them and marks the element's
        // end. The children go in reversed so that the first one is popped first and the text
        // keeps document order.
        stack.push_back({current, true, step.preDepth});
        for (auto it = current->children.rbegin(); it != current->children.rend(); ++it)
            stack.push_back({*it, false, preDepth});
    }
    // The ends are trimmed, the preformatted inside kept.
    qsizetype start = 0;
    qsizetype end = out.size();
    while (start < end && out[start].isSpace())
        ++start;
    while (end > start && out[end - 1].isSpace())
        --end;
    return out.mid(start, end - start);
}

} // namespace HTMLText
