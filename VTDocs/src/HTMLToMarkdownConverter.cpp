#include "VTDocs/HTMLToMarkdownConverter.h"

#include "Graphemes.h"
#include "TableFill.h"
#include "VTDocs/TextTrimming.h"
#include "VTDocs/VTDocsError.h"
#include "VTDocs/html/HTMLDocument.h"
#include "VTDocs/html/HTMLText.h"
#include "WorkerThreads.h"
#include "html/TagNames.h"
#include "platform/Console.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <initializer_list>
#include <mutex>
#include <span>
#include <type_traits>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

const TagNames& skippedTags() {
    static const TagNames tags{"header",   "footer", "nav",      "aside",   "script",  "style",    "head",
                               "meta",     "title",  "form",     "button",  "input",   "textarea", "select",
                               "option",   "label",  "fieldset", "details", "summary", "menu",     "iframe",
                               "noscript", "svg",    "canvas",   "map",     "area",    "figure",   "figcaption",
                               "audio",    "video",  "li"};
    return tags;
}

const TagNames& containerTags() {
    static const TagNames tags{"div",   "section", "article", "main",   "ul",  "ol",
                               "table", "p",       "header",  "footer", "nav", "aside"};
    return tags;
}

const TagNames& tablePartTags() {
    static const TagNames tags{"thead", "tbody", "tfoot", "tr", "td", "th"};
    return tags;
}

const char* const boilerplateWords[] = {
    "nav",       "menu",       "breadcrumb", "pagination", "sidebar",    "aside",     "widget",    "tool",  "header",
    "masthead",  "footer",     "footnote",   "legal",      "disclaimer", "copyright", "ad-",       "ads",   "advert",
    "banner",    "promo",      "sponsor",    "affiliate",  "share",      "social",    "tweet",     "like",  "recommend",
    "subscribe", "signup",     "register",   "comment",    "meta",       "metadata",  "author",    "bio",   "byline",
    "timestamp", "tag",        "category",   "related",    "popular",    "similar",   "also-read", "link",  "shoutbox",
    "popup",     "modal",      "dialog",     "skip",       "hidden",     "print",     "form",      "input", "button",
    "community", "credential", "login",      "signin"};

} // namespace

QStringList HTMLToMarkdownConverter::nameTokens(const QString& text) {
    QStringList tokens;
    QString token;
    const auto close = [&] {
        if (!token.isEmpty())
            tokens.append(token.toLower());
        token.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'-' || c == u'_' || c.isSpace()) {
            close();
            continue;
        }
        // "mainNav" and "HTMLHeader": a capital after a small letter, or the last capital of a run
        // before a small letter, starts a word.
        if (c.isUpper() && !token.isEmpty()) {
            const QChar before = token.back();
            const bool nextLower = i + 1 < text.size() && text[i + 1].isLower();
            if (before.isLower() || (before.isUpper() && nextLower))
                close();
        }
        token += c;
    }
    close();
    return tokens;
}

namespace {

// The boilerplate words as token sequences ("also-read" is two, "ad-" the token "ad").
const std::vector<QStringList>& boilerplateTokenLists() {
    static const std::vector<QStringList> lists = [] {
        std::vector<QStringList> out;
        for (const char* word : boilerplateWords)
            out.push_back(QString::fromLatin1(word).split(u'-', Qt::SkipEmptyParts));
        return out;
    }();
    return lists;
}

// A word matches whole tokens in a row; its last token also in the plural ("comments", "tags").
bool namesBoilerplate(const QStringList& tokens) {
    for (const QStringList& word : boilerplateTokenLists()) {
        for (qsizetype start = 0; start + word.size() <= tokens.size(); ++start) {
            bool match = true;
            for (qsizetype k = 0; k < word.size() && match; ++k) {
                const QString& token = tokens[start + k];
                match = token == word[k] || (k + 1 == word.size() && token.size() == word[k].size() + 1 &&
                                             token.endsWith(u's') && token.startsWith(word[k]));
            }
            if (match)
                return true;
        }
    }
    return false;
}

// A heading with text of its own beside it that is not mostly links: a chapter or a section of
// the text, whatever its id or class names, and not a box of links under a title.
bool holdsMainHeading(const HTMLNode* element) {
    const QList<HTMLNode*> headings = HTMLDocument::select(element, QStringLiteral("h1, h2, h3, h4, h5, h6"));
    if (headings.isEmpty())
        return false;
    const qsizetype all = HTMLText::elementText(element).size();
    qsizetype headingText = 0;
    for (const HTMLNode* heading : headings)
        headingText += HTMLText::elementText(heading).size();
    qsizetype linkText = 0;
    for (const HTMLNode* link : HTMLDocument::select(element, QStringLiteral("a")))
        linkText += HTMLText::elementText(link).size();
    const qsizetype prose = all - headingText;
    return prose > 0 && linkText * 2 < prose;
}

bool isBoilerplate(const HTMLNode* element) {
    const QString id = element->attribute(QStringLiteral("id"));
    const QString classes = element->attribute(QStringLiteral("class"));
    if (id.isEmpty() && classes.isEmpty())
        return false; // no words to tell it by
    const QString key = id + u' ' + classes;
    if (!namesBoilerplate(HTMLToMarkdownConverter::nameTokens(key)))
        return false;
    return !holdsMainHeading(element);
}

using Graphemes::graphemeCount;

bool isMarkdownSpecial(char16_t c) {
    return c == u'\\' || c == u'*' || c == u'_' || c == u'`' || c == u'[' || c == u']';
}

// escapeMarkdown() of the text with each run of white space made one space, in one pass.
QString collapsedAndEscaped(const QString& text) {
    const char16_t* const begin = reinterpret_cast<const char16_t*>(text.constData());
    const char16_t* const end = begin + text.size();
    qsizetype specials = 0;
    for (const char16_t* p = begin; p != end; ++p)
        specials += isMarkdownSpecial(*p) ? 1 : 0;
    QString out(text.size() + specials, Qt::Uninitialized);
    char16_t* o = reinterpret_cast<char16_t*>(out.data());
    char16_t* const start = o;
    bool space = false;
    for (const char16_t* p = begin; p != end; ++p) {
        const char16_t c = *p;
        if (QChar::isSpace(c)) {
            if (!space)
                *o++ = u' ';
            space = true;
            continue;
        }
        space = false;
        if (isMarkdownSpecial(c))
            *o++ = u'\\';
        *o++ = c;
    }
    out.truncate(o - start);
    return out;
}

// "\n\n" + text + "\n\n"
QString asBlock(QString&& text) {
    text.prepend(QStringLiteral("\n\n"));
    text.append(QStringLiteral("\n\n"));
    return std::move(text);
}

QString headingLevelTag(const QString& tag) {
    if (tag.size() == 2 && tag[0] == u'h' && tag[1] >= u'1' && tag[1] <= u'6')
        return tag.mid(1);
    return {};
}

QString codeLanguage(const HTMLNode* pre) {
    const QList<HTMLNode*> codes = HTMLDocument::select(pre, QStringLiteral("code[class*=\"language-\"]"));
    if (codes.isEmpty())
        return {};
    static const QRegularExpression separators(QStringLiteral("\\s+"));
    for (const QString& part :
         codes.first()->attribute(QStringLiteral("class")).split(separators, Qt::SkipEmptyParts)) {
        if (part.startsWith(QLatin1StringView("language-")))
            return QString(part).remove(QStringLiteral("language-"));
    }
    return {};
}

QString tableCellText(const HTMLNode* cell) {
    return HTMLToMarkdownConverter::escapeMarkdown(TextTrimming::trimmed(HTMLText::elementText(cell)))
        .replace(u'|', QStringLiteral("\\|"));
}

// The elements with one of the tags below scope, in document order, without looking inside a
// nested table: its rows and cells belong to it (and its text to the cell that holds it), so a
// nested table's words are written once, not once for every table around it.
QList<const HTMLNode*> ownTableParts(const HTMLNode* scope, std::initializer_list<const char16_t*> tags) {
    QList<const HTMLNode*> found;
    std::vector<const HTMLNode*> stack(scope->children.rbegin(), scope->children.rend());
    while (!stack.empty()) {
        const HTMLNode* node = stack.back();
        stack.pop_back();
        if (!node->isElement())
            continue;
        if (std::any_of(tags.begin(), tags.end(), [node](const char16_t* tag) { return node->tag == tag; })) {
            found.append(node);
            if (node->tag != u"tr")
                continue; // a cell: its contents are its text
        }
        if (node->tag == u"table")
            continue;
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
            stack.push_back(*it);
    }
    return found;
}

QString convertTable(const HTMLNode* table) {
    const QList<const HTMLNode*> rows = ownTableParts(table, {u"tr"});
    if (rows.isEmpty())
        return {};
    const QList<const HTMLNode*> header = ownTableParts(rows.first(), {u"th", u"td"});
    const qsizetype n = header.size();
    if (n == 0)
        return {};
    QList<QList<const HTMLNode*>> rowCells;
    qsizetype cellCount = n;
    for (qsizetype r = 1; r < rows.size(); ++r) {
        QList<const HTMLNode*> found = ownTableParts(rows[r], {u"td", u"th"});
        if (found.size() > n)
            found.resize(n);
        cellCount += found.size();
        rowCells.append(std::move(found));
    }
    const bool fill = TableFill::fillsRows(rows.size(), n, cellCount);
    QStringList cells;
    for (const HTMLNode* cell : header)
        cells.append(tableCellText(cell));
    QString out = QStringLiteral("| ") + cells.join(QStringLiteral(" | ")) + QStringLiteral(" |\n");
    QStringList separator;
    for (qsizetype i = 0; i < n; ++i)
        separator.append(QStringLiteral("---"));
    out += QStringLiteral("| ") + separator.join(QStringLiteral(" | ")) + QStringLiteral(" |\n");
    for (const QList<const HTMLNode*>& found : std::as_const(rowCells)) {
        QStringList row;
        for (const HTMLNode* cell : found)
            row.append(tableCellText(cell));
        while (fill && row.size() < n)
            row.append(QString());
        out += QStringLiteral("| ") + row.join(QStringLiteral(" | ")) + QStringLiteral(" |\n");
    }
    return QStringLiteral("\n\n") + TextTrimming::lineTrimmed(out) + QStringLiteral("\n\n");
}

// Elements whose result does not depend on their children's Markdown, and nodes that yield
// nothing; nothing when the children have to be converted first.
std::optional<QString> immediate(const HTMLNode* node) {
    if (node->type == HTMLNode::Type::text) {
        const HTMLNode* parent = node->parent;
        const bool blockParent = !parent || parent->type == HTMLNode::Type::document ||
                                 (parent->isElement() && HTMLText::isBlockLevel(parent->tag));
        if (blockParent && HTMLText::isBlank(node->text))
            return QString();
        return collapsedAndEscaped(node->text);
    }
    if (!node->isElement())
        return QString();
    const QString& tag = node->tag;
    if (skippedTags().contains(tag))
        return QString();
    if (containerTags().contains(tag) && isBoilerplate(node))
        return QString();
    if (const QString level = headingLevelTag(tag); !level.isEmpty()) {
        const QString t = TextTrimming::trimmed(HTMLText::elementText(node));
        if (t.isEmpty())
            return QString();
        return QStringLiteral("\n\n") + QString(level.toInt(), u'#') + u' ' + t + QStringLiteral("\n\n");
    }
    if (tag == u"pre") {
        const QString t = HTMLText::elementText(node);
        if (TextTrimming::trimmed(t).isEmpty())
            return QString();
        return QStringLiteral("\n\n```") + codeLanguage(node) + u'\n' + t + QStringLiteral("\n```\n\n");
    }
    if (tag == u"hr")
        return QStringLiteral("\n\n---\n\n");
    if (tag == u"table")
        return convertTable(node);
    if (tag == u"code") {
        const QString t = HTMLText::elementText(node);
        return t.isEmpty() ? QString() : u'`' + t + u'`';
    }
    if (tag == u"img") {
        const QString src = node->attribute(QStringLiteral("src"));
        if (src.isEmpty())
            return QString();
        const QString title = node->attribute(QStringLiteral("title"));
        const auto escape = HTMLToMarkdownConverter::escapeMarkdown;
        QString out = QStringLiteral("\n\n![") + escape(node->attribute(QStringLiteral("alt"))) + QStringLiteral("](") +
                      escape(src);
        if (!title.isEmpty())
            out += QStringLiteral(" \"") + escape(title) + u'"';
        return out + QStringLiteral(")\n\n");
    }
    if (tag == u"br")
        return QStringLiteral("  \n");
    if (tablePartTags().contains(tag))
        return QString();
    if (tag != u"p" && tag != u"div" && tag != u"article" && tag != u"section" && tag != u"main" &&
        HTMLText::isBlockLevel(tag) && isBoilerplate(node))
        return QString();
    return std::nullopt;
}

// The rule of an element whose children's Markdown is its content.
QString withContent(const HTMLNode* element, QString&& content) {
    const QString& tag = element->tag;
    if (tag == u"p") {
        QString c = std::move(content);
        TextTrimming::trimInPlace(c);
        if (c.isEmpty())
            return {};
        const qsizetype length = graphemeCount(c);
        if (!c.contains(QStringLiteral("\n\n")) && length <= 24 && !c.contains(QStringLiteral("```"))) {
            QStringList links;
            for (const HTMLNode* link : HTMLDocument::select(element, QStringLiteral("a")))
                links.append(HTMLText::elementText(link));
            if (graphemeCount(links.join(u' ')) < length / 2)
                return {};
        }
        return asBlock(std::move(c));
    }
    if (tag == u"blockquote") {
        const QString c = TextTrimming::trimmed(content);
        if (c.isEmpty())
            return {};
        QStringList lines = c.split(u'\n');
        for (QString& line : lines)
            line.prepend(QStringLiteral("> "));
        return QStringLiteral("\n\n") + lines.join(u'\n') + QStringLiteral("\n\n");
    }
    if (tag == u"strong" || tag == u"b" || tag == u"em" || tag == u"i") {
        const QString c = TextTrimming::spaceTrimmed(content);
        if (c.isEmpty())
            return {};
        const QString mark = tag == u"strong" || tag == u"b" ? QStringLiteral("**") : QStringLiteral("*");
        return mark + c + mark;
    }
    if (tag == u"a") {
        const QString href = element->attribute(QStringLiteral("href"));
        const QString c = TextTrimming::trimmed(content);
        if (!href.isEmpty() && !href.startsWith(u'#') && !href.toLower().startsWith(QLatin1StringView("javascript:")))
            return u'[' + c + QStringLiteral("](") + HTMLToMarkdownConverter::escapeMarkdown(href) + u')';
        return c;
    }
    if (tag == u"div" || tag == u"article" || tag == u"section" || tag == u"main" || HTMLText::isBlockLevel(tag)) {
        QString c = std::move(content);
        TextTrimming::trimInPlace(c);
        return c.isEmpty() ? QString() : asBlock(std::move(c));
    }
    return std::move(content); // inline elements pass their content through
}

bool isListTag(const HTMLNode* node) {
    return node->isElement() && (node->tag == u"ul" || node->tag == u"ol");
}

// One pending conversion on the walk's own stack.
struct Frame {
    enum class Mode { children, list, item };
    const HTMLNode* node;
    Mode mode;
    bool ordered = false;
    int index = 0;                   // an item's position among its list's items
    std::span<HTMLNode* const> kids; // the node's children (the tree does not change during the walk)
    std::vector<HTMLNode*> listed;   // lists: their items, which kids then spans
    std::vector<QString> results;    // lists and items: one for each kid
    QString content;                 // other elements: their kids' results, joined as they come
    size_t next = 0;

    void take(QString&& result) {
        if (mode == Mode::children)
            content += result;
        else
            results.push_back(std::move(result));
    }
};
// The walk's stack of frames moves them when it grows; were a move able to throw, it would copy
// every frame, with all the results it holds, instead.
static_assert(std::is_nothrow_move_constructible_v<Frame>);

Frame listFrame(const HTMLNode* list) {
    Frame frame{list, Frame::Mode::list, list->tag == u"ol"};
    for (HTMLNode* child : list->children) {
        if (child->isElement() && child->tag == u"li")
            frame.listed.push_back(child);
    }
    frame.kids = frame.listed;
    return frame;
}

QString finishList(const Frame& frame) {
    QString out = QStringLiteral("\n\n");
    bool any = false;
    for (const QString& item : frame.results) {
        if (!TextTrimming::trimmed(item).isEmpty()) {
            out += item;
            any = true;
        }
    }
    if (!any)
        return {};
    while (out.endsWith(u'\n'))
        out.chop(1);
    return out + u'\n';
}

QString finishItem(const Frame& frame) {
    const QString marker = frame.ordered ? QString::number(frame.index + 1) + u'.' : QStringLiteral("*");
    // Nested lists are converted like any other and indented under their item as a block.
    const QString continuation(marker.size() + 1, u' ');
    QString body;
    bool fresh = true;
    for (size_t i = 0; i < frame.kids.size(); ++i) {
        const HTMLNode* kid = frame.kids[i];
        QString t = TextTrimming::trimmed(frame.results[i]);
        const bool block = kid->isElement() && (isListTag(kid) || HTMLText::isBlockLevel(kid->tag));
        if (t.isEmpty() && !block)
            continue;
        if (!fresh) {
            if (block)
                body += u'\n' + continuation;
            else if (!body.isEmpty() && !body.endsWith(u' ') && !body.endsWith(u'\n'))
                body += u' ';
        }
        if (block)
            t.replace(u'\n', u'\n' + continuation);
        body += t;
        fresh = false;
    }
    if (fresh)
        return {};
    QString out = marker + u' ' + body;
    if (!out.endsWith(u'\n'))
        out += u'\n';
    return out;
}

// The Markdown of these children of root, joined.
QString walk(const HTMLNode* root, std::span<HTMLNode* const> kids) {
    std::vector<Frame> stack;
    Frame top{root, Frame::Mode::children};
    top.kids = kids;
    stack.push_back(std::move(top));
    QString result;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next < frame.kids.size()) {
            const HTMLNode* kid = frame.kids[frame.next++];
            if (frame.mode == Frame::Mode::list) {
                if (isBoilerplate(kid)) {
                    frame.results.emplace_back();
                    continue;
                }
                Frame item{kid, Frame::Mode::item, frame.ordered, int(frame.next - 1)};
                item.kids = kid->children;
                stack.push_back(std::move(item));
                continue;
            }
            if (std::optional<QString> done = immediate(kid)) {
                frame.take(std::move(*done));
                continue;
            }
            if (isListTag(kid)) {
                stack.push_back(listFrame(kid));
                continue;
            }
            Frame element{kid, Frame::Mode::children};
            element.kids = kid->children;
            stack.push_back(std::move(element));
            continue;
        }
        QString done;
        switch (frame.mode) {
        case Frame::Mode::list:
            done = finishList(frame);
            break;
        case Frame::Mode::item:
            done = finishItem(frame);
            break;
        case Frame::Mode::children:
            done = stack.size() == 1 ? std::move(frame.content) : withContent(frame.node, std::move(frame.content));
            break;
        }
        stack.pop_back();
        if (stack.empty())
            result = std::move(done);
        else
            stack.back().take(std::move(done));
    }
    return result;
}

} // namespace

QString HTMLToMarkdownConverter::escapeMarkdown(const QString& text) {
    const char16_t* const begin = reinterpret_cast<const char16_t*>(text.constData());
    const char16_t* const end = begin + text.size();
    qsizetype specials = 0;
    for (const char16_t* p = begin; p != end; ++p)
        specials += isMarkdownSpecial(*p) ? 1 : 0;
    if (specials == 0)
        return text;
    QString out(text.size() + specials, Qt::Uninitialized);
    char16_t* o = reinterpret_cast<char16_t*>(out.data());
    for (const char16_t* p = begin; p != end; ++p) {
        if (isMarkdownSpecial(*p))
            *o++ = u'\\';
        *o++ = *p;
    }
    return out;
}

namespace {

// Runs of three or more line feeds become two, and the ends are trimmed; in one pass over the text
// and in place, as the whole page's Markdown may be large.
QString finished(QString text) {
    TextTrimming::collapseBlankLineRuns(text);
    TextTrimming::trimInPlace(text);
    return text;
}

template <typename Work> auto converting(Work work) -> decltype(work()) {
    try {
        return work();
    } catch (const HTMLParseError& error) {
        Console::line(QStringLiteral("HTML Parsing Error: ") + error.message());
        throw HTMLToMarkdownConverterError::parsingError(error.message());
    } catch (const HTMLToMarkdownConverterError&) {
        throw;
    } catch (const std::exception& error) {
        Console::line(QStringLiteral("General Conversion Error: ") + describeError(error));
        throw HTMLToMarkdownConverterError::conversionError(
            QStringLiteral("An unexpected error occurred during conversion: ") + describeError(error));
    }
}

// What a parse of the written-out markup changes in a node's children: adjacent text nodes (left
// so by a removed element, or by the line break between two containers) become one, and the first
// line break right after a pre, textarea or listing start tag is dropped.
void asParsedAgain(HTMLNode* node) {
    std::vector<HTMLNode*>& children = node->children;
    size_t kept = 0;
    for (size_t i = 0; i < children.size(); ++i) {
        HTMLNode* child = children[i];
        if (child->type == HTMLNode::Type::text && kept > 0 && children[kept - 1]->type == HTMLNode::Type::text) {
            children[kept - 1]->text += child->text;
            continue;
        }
        children[kept++] = child;
    }
    children.resize(kept);
    if (HTMLText::preformats(node) && !children.empty() && children.front()->type == HTMLNode::Type::text &&
        children.front()->text.startsWith(u'\n'))
        children.front()->text.remove(0, 1);
}

// The same for every node of the tree (each node's step touches only its own children, so the
// order does not matter); gives the number of nodes below each child of root, itself included.
std::vector<size_t> treeAsParsedAgain(HTMLNode* root) {
    asParsedAgain(root);
    std::vector<size_t> sizes;
    sizes.reserve(root->children.size());
    std::vector<HTMLNode*> stack;
    for (HTMLNode* child : root->children) {
        size_t count = 1;
        if (child->isElement())
            stack.push_back(child);
        while (!stack.empty()) {
            HTMLNode* node = stack.back();
            stack.pop_back();
            asParsedAgain(node);
            count += node->children.size();
            for (HTMLNode* grandchild : node->children) {
                if (grandchild->isElement())
                    stack.push_back(grandchild);
            }
        }
        sizes.push_back(count);
    }
    return sizes;
}

// From this many nodes on, a page's parts are converted on several threads.
constexpr size_t nodesForThreads = 100000;
constexpr int maximumThreads = 4;
constexpr size_t nodesPerTrim = 200000;

// The Markdown of root's children, in pieces that join into what walk() gives for all of them: the
// children are cut into stretches of about the same number of nodes, each converted on a thread of
// its own. A child's Markdown depends on it and what is below it alone, so the outcome is the one
// a single thread gives. With the owner of the tree, the nodes from a child up to the next child
// are freed as soon as the first one's Markdown is made (the rest is read by nothing), on the
// calling thread while the others go on.
QStringList walkInPieces(const HTMLNode* root, const std::vector<size_t>& sizes, HTMLDocument* owner) {
    const std::span<HTMLNode* const> kids = root->children;
    size_t total = 0;
    for (size_t size : sizes)
        total += size;
    const int threads =
        total < nodesForThreads
            ? 1
            : int(std::min<size_t>(kids.size(), size_t(std::clamp(QThread::idealThreadCount(), 1, maximumThreads))));
    if (threads <= 1)
        return {walk(root, kids)};
    // Stretch t ends where the nodes before it first reach t / threads of them all.
    std::vector<size_t> ends;
    size_t seen = 0;
    for (size_t k = 0; k < kids.size(); ++k) {
        seen += sizes[k];
        while (ends.size() + 1 < size_t(threads) && seen * size_t(threads) >= total * (ends.size() + 1))
            ends.push_back(k + 1);
    }
    ends.push_back(kids.size());
    const size_t stretches = ends.size();
    const auto first = [&](size_t t) { return t == 0 ? size_t(0) : ends[t - 1]; };
    std::vector<QString> pieces(stretches);
    std::vector<std::exception_ptr> failures(stretches);
    // How many children of each stretch are converted, and how many stretches are at their end.
    std::mutex mutex;
    std::condition_variable progressed;
    std::vector<size_t> converted(stretches, 0);
    size_t ended = 0;
    const auto work = [&](size_t t) {
        try {
            for (size_t k = first(t); k < ends[t]; ++k) {
                pieces[t] += walk(root, kids.subspan(k, 1));
                if (owner) {
                    const std::lock_guard lock(mutex);
                    converted[t] = k + 1 - first(t);
                    progressed.notify_one();
                }
            }
        } catch (...) {
            failures[t] = std::current_exception();
        }
        const std::lock_guard lock(mutex);
        ++ended;
        progressed.notify_one();
    };
    const auto giveUpAfter = [&](size_t k) {
        if (k + 1 < kids.size() && kids[k]->made > 0 && kids[k + 1]->made > kids[k]->made)
            owner->giveUp(kids[k], kids[k + 1]);
    };
    // Without the owner, the calling thread converts the first stretch; with it, it frees the nodes.
    const size_t beside = owner ? 0 : 1;
    const auto here = [&] {
        if (owner) {
            // In the children's order: freeing the nodes after a child ends at the next child,
            // which has to stand until its own turn.
            size_t stretch = 0;
            size_t next = 0; // the first child whose nodes are not given up
            size_t sinceTrim = 0;
            const auto convertedUpTo = [&] { // the end of the children converted in order, under the lock
                while (stretch < stretches && next == ends[stretch])
                    ++stretch;
                return stretch < stretches ? first(stretch) + converted[stretch] : next;
            };
            std::unique_lock lock(mutex);
            for (;;) {
                const size_t upTo = convertedUpTo();
                const bool last = ended == stretches;
                lock.unlock();
                for (; next < upTo; ++next) {
                    giveUpAfter(next);
                    sinceTrim += sizes[next];
                }
                if (sinceTrim >= nodesPerTrim) {
                    // The freed places go back to the system, so that the Markdown, which takes
                    // fresh memory, does not add to what the tree held.
#ifdef __GLIBC__
                    malloc_trim(0);
#endif
                    sinceTrim = 0;
                }
                lock.lock();
                if (last)
                    break;
                if (ended < stretches && convertedUpTo() == next)
                    progressed.wait(lock);
            }
        } else {
            work(0);
        }
    };
    WorkerThreads::runBeside(
        stretches - beside, [&](size_t t) { work(t + beside); }, here);
    for (const std::exception_ptr& failure : failures) {
        if (failure)
            std::rethrow_exception(failure);
    }
    QStringList out;
    for (QString& piece : pieces)
        out.append(std::move(piece));
    return out;
}

} // namespace

QString HTMLToMarkdownConverter::convert(const QString& html) {
    return converting([&] {
        const HTMLDocument document = HTMLDocument::parse(html);
        const HTMLNode* body = document.body();
        const HTMLNode* root = body ? body : document.root();
        return finished(walk(root, root->children));
    });
}

QString HTMLToMarkdownConverter::convert(const QList<HTMLNode*>& containers) {
    return joined(convertInPieces(containers));
}

QString HTMLToMarkdownConverter::joined(QStringList&& pieces) {
    if (pieces.isEmpty())
        return {};
    qsizetype size = 0;
    for (const QString& piece : pieces)
        size += piece.size();
    QString text = std::move(pieces.first());
    text.reserve(size);
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        text += pieces[i];
        pieces[i] = QString(); // given up as it is taken
    }
    pieces.clear();
    return finished(std::move(text));
}

QStringList HTMLToMarkdownConverter::convertInPieces(const QList<HTMLNode*>& containers, HTMLDocument* owner) {
    return converting([&] {
        // The containers' children under one body, as the written-out markup would be parsed.
        HTMLNode body;
        body.type = HTMLNode::Type::element;
        body.tag = QStringLiteral("body");
        std::vector<HTMLNode> separators(containers.isEmpty() ? 0 : size_t(containers.size() - 1));
        for (qsizetype c = 0; c < containers.size(); ++c) {
            if (c > 0) {
                HTMLNode& separator = separators[size_t(c - 1)];
                separator.type = HTMLNode::Type::text;
                separator.text = QStringLiteral("\n");
                body.children.push_back(&separator);
            }
            body.children.insert(body.children.end(), containers[c]->children.begin(), containers[c]->children.end());
        }
        for (HTMLNode* child : body.children)
            child->parent = &body;
        const std::vector<size_t> sizes = treeAsParsedAgain(&body);
        return walkInPieces(&body, sizes, owner);
    });
}
