#include "VTDocs/html/HTMLDocument.h"

#include "VTDocs/html/CSSSelector.h"

#include "TagNames.h"

#include <QSet>

#include <gumbo.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

// Every node on its own: made while gumbo's nodes are freed, ours take the places gumbo's left
// (a block of many nodes needs fresh memory where those places are scattered). The nodes are
// chained through themselves, in the tree or taken out of it, and freed with the document.
struct HTMLDocument::Arena {
    HTMLNode* last = nullptr;
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena() {
        while (last) {
            HTMLNode* next = last->nextOwned;
            delete last;
            last = next;
        }
    }
};

namespace {

const TagNames& voidElements() {
    static const TagNames names{"area", "base",  "basefont", "bgsound", "br",   "col",   "embed",  "frame", "hr",
                                "img",  "input", "keygen",   "link",    "meta", "param", "source", "track", "wbr"};
    return names;
}

const TagNames& rawTextElements() {
    static const TagNames names{"style", "script", "xmp", "iframe", "noembed", "noframes", "plaintext", "noscript"};
    return names;
}

QByteArrayView bytes(const std::string& text) {
    return QByteArrayView(text.data(), qsizetype(text.size()));
}

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == ':';
}

// Closes implied by a start tag, as the parser applies them: the tag closes the innermost open
// element named in `closes`, unless one named in `stops` comes first.
struct ImpliedClose {
    TagNames closes;
    TagNames stops;
};

const ImpliedClose* impliedClose(std::string_view name) {
    static const ImpliedClose item{{"li"}, {"ul", "ol", "menu", "table"}};
    static const ImpliedClose term{{"dt", "dd"}, {"dl", "table"}};
    static const ImpliedClose cell{{"td", "th"}, {"tr", "table"}};
    static const ImpliedClose row{{"tr", "td", "th"}, {"table"}};
    static const ImpliedClose section{{"tbody", "thead", "tfoot", "tr", "td", "th"}, {"table"}};
    static const ImpliedClose option{{"option"}, {"select", "datalist", "optgroup"}};
    static const ImpliedClose group{{"optgroup", "option"}, {"select"}};
    static const ImpliedClose ruby{{"rb", "rt", "rp", "rtc"}, {"ruby"}};
    if (name == "li")
        return &item;
    if (name == "dt" || name == "dd")
        return &term;
    if (name == "td" || name == "th")
        return &cell;
    if (name == "tr")
        return &row;
    if (name == "tbody" || name == "thead" || name == "tfoot")
        return &section;
    if (name == "option")
        return &option;
    if (name == "optgroup")
        return &group;
    if (name == "rb" || name == "rt" || name == "rp" || name == "rtc")
        return &ruby;
    return nullptr;
}

// Start tags that close an open paragraph.
bool closesParagraph(QByteArrayView name) {
    static const TagNames names{
        "address",  "article",    "aside",  "blockquote", "center", "details", "dialog", "dir",     "div", "dl",
        "fieldset", "figcaption", "figure", "footer",     "form",   "h1",      "h2",     "h3",      "h4",  "h5",
        "h6",       "header",     "hgroup", "hr",         "main",   "menu",    "nav",    "ol",      "p",   "pre",
        "section",  "summary",    "table",  "ul",         "li",     "dd",      "dt",     "listing", "xmp", "plaintext"};
    return names.contains(name);
}

// How far down the open elements an end tag or an implied close looks for its element. Deeper
// mismatches count as not found, so the estimate errs on the deep side.
constexpr size_t kMatchReach = 16;

// An estimate, close enough, of the parser's stack of open elements, kept from the tags alone:
// every start tag opens an element except void elements, self-closed tags and the document's own
// three; start tags close what the HTML rules close for them (an open paragraph, the previous
// list item, cell or row); an end tag closes its element when it is open near the top. Gumbo's time
// grows with the square of the depth, so the start tags beyond the limit (with their end tags) are
// left out before parsing: their text stays, a left-out block element becomes a space so words
// stay apart. Nothing when nothing goes.
std::optional<QByteArray> withBoundedNesting(const QByteArray& html, int limit) {
    static const TagNames uncounted{"area",  "base", "basefont", "bgsound", "br",   "col",   "embed",   "frame",
                                    "hr",    "img",  "input",    "keygen",  "link", "meta",  "param",   "source",
                                    "track", "wbr",  "html",     "head",    "body", "image", "colgroup"};
    static const TagNames rawText{"script", "style",   "textarea", "title",    "xmp",
                                  "iframe", "noembed", "noframes", "noscript", "plaintext"};
    static const TagNames inlineTags{"a",      "abbr", "b",   "bdi",  "bdo", "cite", "code", "data",  "dfn",  "em",
                                     "font",   "i",    "kbd", "mark", "q",   "s",    "samp", "small", "span", "strike",
                                     "strong", "sub",  "sup", "time", "tt",  "u",    "var",  "nobr"};
    struct Open {
        std::string name; // short names need no memory of their own
        bool kept;
    };
    const qsizetype n = html.size();
    std::vector<Open> open;
    size_t keptCount = 0;
    const auto closeThrough = [&](size_t index) {
        while (open.size() > index) {
            keptCount -= open.back().kept ? 1 : 0;
            open.pop_back();
        }
    };
    // The index of the innermost open element named in `names`, within reach and before any in `stops`.
    const auto findOpen = [&](const TagNames& names, const TagNames& stops) -> std::optional<size_t> {
        for (size_t k = 0; k < std::min(open.size(), kMatchReach); ++k) {
            const size_t index = open.size() - 1 - k;
            if (names.contains(bytes(open[index].name)))
                return index;
            if (stops.contains(bytes(open[index].name)))
                return std::nullopt;
        }
        return std::nullopt;
    };
    QByteArray out;
    qsizetype copied = 0;
    bool changed = false;
    const auto leaveOut = [&](qsizetype from, qsizetype to, QByteArrayView name) {
        if (!changed) {
            out.reserve(html.size());
            changed = true;
        }
        out.append(html.constData() + copied, from - copied);
        if (!inlineTags.contains(name))
            out.append(' ');
        copied = to;
    };
    qsizetype i = 0;
    while (i < n) {
        const qsizetype lt = html.indexOf('<', i);
        if (lt < 0)
            break;
        i = lt + 1;
        if (QByteArrayView(html).sliced(lt).startsWith("<!--")) {
            const qsizetype end = html.indexOf("-->", lt + 4);
            i = end < 0 ? n : end + 3;
            continue;
        }
        const bool closing = i < n && html[i] == '/';
        if (closing)
            ++i;
        qsizetype nameEnd = i;
        while (nameEnd < n && isNameChar(html[nameEnd]))
            ++nameEnd;
        if (nameEnd == i)
            continue;
        std::string name(html.constData() + i, size_t(nameEnd - i));
        for (char& c : name)
            c = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
        const QByteArrayView nameBytes = bytes(name);
        // To the end of the tag, past quoted attribute values.
        qsizetype j = nameEnd;
        char quote = 0;
        while (j < n) {
            const char c = html[j];
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            }
            ++j;
        }
        const bool selfClosed = j > 0 && j < n && html[j - 1] == '/';
        i = j < n ? j + 1 : n;
        if (uncounted.contains(nameBytes) || (closing && rawText.contains(nameBytes)))
            continue;
        if (closing) {
            std::optional<size_t> index;
            for (size_t k = 0; k < std::min(open.size(), kMatchReach) && !index; ++k) {
                if (open[open.size() - 1 - k].name == name)
                    index = open.size() - 1 - k;
            }
            if (!index)
                continue;
            const bool kept = open[*index].kept;
            closeThrough(*index);
            if (!kept)
                leaveOut(lt, i, nameBytes);
            continue;
        }
        if (selfClosed)
            continue;
        if (rawText.contains(nameBytes)) {
            const qsizetype end = html.indexOf(QByteArray("</") + nameBytes.toByteArray(), i);
            i = end < 0 ? n : end;
            continue;
        }
        if (const ImpliedClose* implied = impliedClose(name)) {
            if (const std::optional<size_t> index = findOpen(implied->closes, implied->stops))
                closeThrough(*index);
        }
        if (closesParagraph(nameBytes) && !open.empty() && open.back().name == "p")
            closeThrough(open.size() - 1);
        const bool kept = keptCount < size_t(limit);
        if (!kept)
            leaveOut(lt, i, nameBytes);
        open.push_back({std::move(name), kept});
        keptCount += kept ? 1 : 0;
    }
    if (!changed)
        return std::nullopt;
    out.append(html.constData() + copied, n - copied);
    return out;
}

// One shared copy of every known tag name.
const QString& knownTagName(GumboTag tag) {
    static const std::vector<QString> names = [] {
        std::vector<QString> list;
        for (int t = 0; t < GUMBO_TAG_LAST; ++t)
            list.push_back(QString::fromUtf8(gumbo_normalized_tagname(GumboTag(t))));
        return list;
    }();
    return names[size_t(tag)];
}

// Common attribute names shared, the rest copied.
QString attributeName(const char* name) {
    static const char* const common[] = {"class", "id",      "href",   "src",     "alt",    "title",
                                         "name",  "content", "style",  "lang",    "rel",    "type",
                                         "width", "height",  "target", "colspan", "rowspan"};
    static const std::vector<QString> names = [] {
        std::vector<QString> list;
        for (const char* n : common)
            list.push_back(QString::fromLatin1(n));
        return list;
    }();
    for (size_t i = 0; i < std::size(common); ++i) {
        if (std::strcmp(name, common[i]) == 0)
            return names[i];
    }
    return QString::fromUtf8(name);
}

// Texts that recur on a page, white space between elements and class names, share one copy.
class SharedTexts {
public:
    QString get(const char* utf8) {
        const size_t length = std::strlen(utf8);
        QString text = QString::fromUtf8(utf8, qsizetype(length));
        if (length > maximumLength)
            return text;
        const auto found = m_texts.constFind(text);
        if (found != m_texts.constEnd())
            return *found;
        m_texts.insert(text);
        return text;
    }

private:
    static constexpr size_t maximumLength = 64;
    QSet<QString> m_texts;
};

QString tagName(const GumboElement& element) {
    if (element.tag != GUMBO_TAG_UNKNOWN && element.tag < GUMBO_TAG_LAST)
        return knownTagName(element.tag);
    GumboStringPiece piece = element.original_tag;
    gumbo_tag_from_original_text(&piece);
    return QString::fromUtf8(piece.data, qsizetype(piece.length)).toLower();
}

void escapeInto(QString& out, const QString& text, bool attribute) {
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            out += QStringLiteral("&amp;");
            break;
        case 0x00A0:
            out += QStringLiteral("&nbsp;");
            break;
        case u'"':
            out += attribute ? QStringLiteral("&quot;") : QStringLiteral("\"");
            break;
        case u'<':
            out += attribute ? QStringLiteral("<") : QStringLiteral("&lt;");
            break;
        case u'>':
            out += attribute ? QStringLiteral(">") : QStringLiteral("&gt;");
            break;
        default:
            out += c;
        }
    }
}

// Serialises the node's children (and the node itself when outer), without recursion.
void serialize(QString& out, const HTMLNode* node, bool outer) {
    struct Step {
        const HTMLNode* node;
        bool closing;
    };
    std::vector<Step> stack;
    if (outer) {
        stack.push_back({node, false});
    } else {
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
            stack.push_back({*it, false});
    }
    while (!stack.empty()) {
        const Step step = stack.back();
        stack.pop_back();
        const HTMLNode* current = step.node;
        if (step.closing) {
            out += QStringLiteral("</") + current->tag + u'>';
            continue;
        }
        switch (current->type) {
        case HTMLNode::Type::document:
            for (auto it = current->children.rbegin(); it != current->children.rend(); ++it)
                stack.push_back({*it, false});
            break;
        case HTMLNode::Type::doctype:
            out += QStringLiteral("<!DOCTYPE ") + current->text + u'>';
            break;
        case HTMLNode::Type::comment:
            out += QStringLiteral("<!--") + current->text + QStringLiteral("-->");
            break;
        case HTMLNode::Type::text:
            if (current->parent && current->parent->isElement() && rawTextElements().contains(current->parent->tag))
                out += current->text;
            else
                escapeInto(out, current->text, false);
            break;
        case HTMLNode::Type::element:
            out += u'<' + current->tag;
            if (current->attributes) {
                for (const auto& [name, value] : *current->attributes) {
                    out += u' ' + name + QStringLiteral("=\"");
                    escapeInto(out, value, true);
                    out += u'"';
                }
            }
            out += u'>';
            if (voidElements().contains(current->tag))
                break;
            stack.push_back({current, true});
            for (auto it = current->children.rbegin(); it != current->children.rend(); ++it)
                stack.push_back({*it, false});
            break;
        }
    }
}

// Frees a node detached from gumbo's tree and what is still below it, through gumbo's own destroy:
// an output on the stack carries the node, and is itself not freed.
void freeUnlessCarrier(void* carrier, void* pointer) {
    if (pointer != carrier)
        kGumboDefaultOptions.deallocator(kGumboDefaultOptions.userdata, pointer);
}

void destroyGumboNode(GumboNode* node) {
    GumboOutput carrier{};
    carrier.document = node;
    GumboOptions options = kGumboDefaultOptions;
    options.deallocator = &freeUnlessCarrier;
    options.userdata = &carrier;
    gumbo_destroy_output(&options, &carrier);
}

} // namespace

bool HTMLNode::hasAttribute(const QString& name) const {
    if (!attributes)
        return false;
    for (const auto& attribute : *attributes) {
        if (attribute.first == name)
            return true;
    }
    return false;
}

QString HTMLNode::attribute(const QString& name) const {
    if (!attributes)
        return {};
    for (const auto& attribute : *attributes) {
        if (attribute.first == name)
            return attribute.second;
    }
    return {};
}

HTMLDocument::HTMLDocument() : m_arena(std::make_unique<Arena>()) {}
HTMLDocument::HTMLDocument(HTMLDocument&&) noexcept = default;
HTMLDocument& HTMLDocument::operator=(HTMLDocument&&) noexcept = default;
HTMLDocument::~HTMLDocument() = default;

HTMLNode* HTMLDocument::newNode() {
    auto* node = new HTMLNode;
    node->made = ++m_made;
    node->nextOwned = m_arena->last;
    m_arena->last = node;
    return node;
}

HTMLDocument HTMLDocument::parse(const QString& html) {
    return parseUTF8(html.toUtf8());
}

HTMLDocument HTMLDocument::parseUTF8(QByteArray utf8) {
    if (std::optional<QByteArray> bounded = withBoundedNesting(utf8, maximumNestingDepth))
        utf8 = std::move(*bounded);

    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0; // recording errors costs memory in proportion to the depth, for each error
    GumboOutput* output = gumbo_parse_with_options(&options, utf8.constData(), size_t(utf8.size()));
    if (!output)
        throw HTMLParseError(QStringLiteral("The page could not be parsed."));

    HTMLDocument document;
    document.m_root = document.newNode();
    document.m_root->type = HTMLNode::Type::document;

    // Gumbo's nodes are freed as ours are made, so that the two trees do not stand side by side (on a
    // large page they did, at 16 times its size): a node is detached from its children once they wait
    // here, then freed alone. Whatever still waits is freed with it if making ours fails.
    struct Pending {
        GumboNode* source;
        HTMLNode* parent;
    };
    struct PendingNodes {
        std::vector<Pending> stack;
        ~PendingNodes() {
            for (const Pending& item : stack)
                destroyGumboNode(item.source);
        }
    } pending;
    std::vector<Pending>& stack = pending.stack;
    SharedTexts shared;
    {
        std::unique_ptr<GumboOutput, void (*)(GumboOutput*)> owner(
            output, [](GumboOutput* o) { gumbo_destroy_output(&kGumboDefaultOptions, o); });
        GumboDocument& doc = output->document->v.document;
        if (doc.has_doctype) {
            HTMLNode* doctype = document.newNode();
            doctype->type = HTMLNode::Type::doctype;
            doctype->text = QString::fromUtf8(doc.name);
            doctype->parent = document.m_root;
            document.m_root->children.push_back(doctype);
        }
        document.m_root->children.reserve(doc.children.length + (doc.has_doctype ? 1 : 0));
        stack.reserve(doc.children.length);
        for (unsigned int i = doc.children.length; i > 0; --i)
            stack.push_back({static_cast<GumboNode*>(doc.children.data[i - 1]), document.m_root});
        doc.children.length = 0;
    }

    while (!stack.empty()) {
        const Pending item = stack.back();
        stack.pop_back();
        GumboNode* source = item.source;
        const std::unique_ptr<GumboNode, void (*)(GumboNode*)> freed(source, destroyGumboNode);
        HTMLNode* node = document.newNode();
        node->parent = item.parent;
        item.parent->children.push_back(node);
        switch (source->type) {
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            GumboElement& element = source->v.element;
            node->type = HTMLNode::Type::element;
            node->tag = tagName(element);
            node->children.reserve(element.children.length);
            if (element.attributes.length > 0) {
                node->attributes = std::make_unique<HTMLNode::Attributes>();
                node->attributes->reserve(element.attributes.length);
            }
            for (unsigned int a = 0; a < element.attributes.length; ++a) {
                const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[a]);
                QString name = attributeName(attribute->name);
                QString value = name == u"class" ? shared.get(attribute->value) : QString::fromUtf8(attribute->value);
                node->attributes->append({std::move(name), std::move(value)});
            }
            // Room first: a child is either waiting here or still below its parent, never both.
            if (stack.capacity() - stack.size() < element.children.length)
                stack.reserve(std::max(stack.size() + element.children.length, 2 * stack.capacity()));
            for (unsigned int c = element.children.length; c > 0; --c)
                stack.push_back({static_cast<GumboNode*>(element.children.data[c - 1]), node});
            element.children.length = 0;
            break;
        }
        case GUMBO_NODE_COMMENT:
            node->type = HTMLNode::Type::comment;
            node->text = QString::fromUtf8(source->v.text.text);
            break;
        case GUMBO_NODE_WHITESPACE:
            node->type = HTMLNode::Type::text;
            node->text = shared.get(source->v.text.text);
            break;
        default: // text and CDATA
            node->type = HTMLNode::Type::text;
            node->text = QString::fromUtf8(source->v.text.text);
            break;
        }
    }
    return document;
}

void HTMLDocument::giveUp(const HTMLNode* from, HTMLNode* to) {
    if (!from || !to || from->made == 0 || to->made <= from->made)
        return;
    // The chain runs from the last node made to the first; `from` goes too.
    const uint32_t first = from->made;
    HTMLNode* node = to->nextOwned;
    while (node && node->made >= first) {
        HTMLNode* next = node->nextOwned;
        delete node;
        node = next;
    }
    to->nextOwned = node;
}

HTMLNode* HTMLDocument::body() const {
    for (HTMLNode* html : m_root->children) {
        if (!html->isElement() || html->tag != u"html")
            continue;
        for (HTMLNode* child : html->children) {
            if (child->isElement() && child->tag == u"body")
                return child;
        }
    }
    return nullptr;
}

QList<HTMLNode*> HTMLDocument::select(const QString& selectorGroup) const {
    return select(m_root, selectorGroup);
}

QList<HTMLNode*> HTMLDocument::select(const HTMLNode* scope, const QString& selectorGroup) {
    return std::move(selectEach(scope, {selectorGroup}).front());
}

std::vector<QList<HTMLNode*>> HTMLDocument::selectEach(const HTMLNode* scope, const QList<QString>& selectorGroups) {
    std::vector<CSSSelector> selectors;
    for (const QString& group : selectorGroups)
        selectors.emplace_back(group);
    std::vector<QList<HTMLNode*>> matches(selectors.size());
    std::vector<HTMLNode*> stack(scope->children.rbegin(), scope->children.rend());
    while (!stack.empty()) {
        HTMLNode* node = stack.back();
        stack.pop_back();
        if (!node->isElement())
            continue;
        for (size_t s = 0; s < selectors.size(); ++s) {
            if (selectors[s].matches(node))
                matches[s].append(node);
        }
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
            stack.push_back(*it);
    }
    return matches;
}

void HTMLDocument::remove(const QList<HTMLNode*>& nodes) {
    // Each parent's children are gone through once: one erase for each node took time in proportion
    // to the nodes times their siblings (a long article with a script after every paragraph).
    QSet<const HTMLNode*> removed;
    std::vector<HTMLNode*> parents;
    for (HTMLNode* node : nodes) {
        if (!node->parent || removed.contains(node))
            continue;
        removed.insert(node);
        parents.push_back(node->parent);
    }
    std::sort(parents.begin(), parents.end());
    parents.erase(std::unique(parents.begin(), parents.end()), parents.end());
    for (HTMLNode* parent : parents)
        std::erase_if(parent->children, [&](const HTMLNode* child) { return removed.contains(child); });
    for (HTMLNode* node : nodes) {
        if (removed.contains(node))
            node->parent = nullptr;
    }
}

QString HTMLDocument::outerHTML(const HTMLNode* node) {
    QString out;
    serialize(out, node, true);
    return out;
}

QString HTMLDocument::innerHTML(const HTMLNode* node) {
    QString out;
    serialize(out, node, false);
    return out;
}

QString HTMLDocument::text(const HTMLNode* node) {
    QString out;
    std::vector<const HTMLNode*> stack{node};
    while (!stack.empty()) {
        const HTMLNode* current = stack.back();
        stack.pop_back();
        if (current->type == HTMLNode::Type::text)
            out += current->text;
        for (auto it = current->children.rbegin(); it != current->children.rend(); ++it)
            stack.push_back(*it);
    }
    return out;
}
