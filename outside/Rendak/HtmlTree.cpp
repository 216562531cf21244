/*
 * Reads HTML, however malformed, into a tree of HtmlNodes in one forward pass. The HtmlTree
 * constructor is the tokenizer: it cuts the source into text, tags and raw-text runs and feeds
 * them to a TreeBuilder, which uses its stack of open elements to choose each node's parent and to
 * work out what a tag closes implicitly. Nodes are allocated in blocks held by the tree, while the
 * builder exists only during construction. Markup that does not fit is repaired, kept as text or
 * dropped, and no error is reported.
 */
#include "HtmlTree.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace Rendak {

namespace {

// Past this many elements further tags are left out (their text is kept), so a page of millions
// of tiny tags cannot take the memory of millions of nodes.
constexpr qsizetype maxElements = 500000;

// Filled on first use and then shared. Names are looked up with their ';' first and then without
// it, so a name that also counts without one needs a second entry.
const QHash<QString, QString>& namedReferences() {
    struct Entry {
        const char* name;
        const char16_t* text;
    };
    static const QHash<QString, QString> table = [] {
        static const Entry entries[] = {
#include "HtmlEntities.inc"
        };
        QHash<QString, QString> map;
        map.reserve(qsizetype(std::size(entries)));
        for (const Entry& e : entries) {
            map.insert(QString::fromLatin1(e.name), QString::fromUtf16(e.text));
        }
        return map;
    }();
    return table;
}

// Numeric references to these C1 codes mean the windows-1252 characters.
char32_t windows1252(char32_t code) {
    // The index is the code minus 0x80: "&#147;" is 0x93, so entry 19 gives 0x201C. Entries that
    // repeat their own code, such as 0x81, have no character in windows-1252.
    static const char16_t table[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                       0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    return code >= 0x80 && code <= 0x9F ? table[code - 0x80] : code;
}

bool isAsciiAlpha(QChar c) {
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

bool isAsciiAlnum(QChar c) {
    return isAsciiAlpha(c) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

// Only the white space that HTML syntax knows. QChar::isSpace would also accept a no-break space,
// which here belongs to a name or value.
bool isSpace(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\n') || c == QLatin1Char('\t') || c == QLatin1Char('\f') ||
           c == QLatin1Char('\r');
}

// Replaces references in a single pass without rescanning the output, so "&amp;lt;" becomes "&lt;"
// and not "<". An '&' that starts no reference is copied as it is.
QString decode(const QString& text, bool inAttribute) {
    const qsizetype amp = text.indexOf(QLatin1Char('&'));
    if (amp < 0)
        return text;
    QString out = text.left(amp);
    for (qsizetype i = amp; i < text.size();) {
        if (text.at(i) == QLatin1Char('&')) {
            const CharacterReference ref = readCharacterReference(text, i, inAttribute);
            if (ref.length > 0) {
                out += ref.text;
                i += ref.length;
                continue;
            }
        }
        out += text.at(i++);
    }
    return out;
}

enum Category : unsigned {
    scopeDefault = 1u << 0, // the boundaries of "in scope"
    scopeList = 1u << 1,    // ... and of list-item scope
    scopeButton = 1u << 2,  // ... and of button scope
    scopeTable = 1u << 3,   // the boundaries of table scope
    special = 1u << 4,      // blocks a phrasing end tag does not close
};
// Has to equal the number of bits above: push, pop and topOf go through this many bits, and each
// bit's position is also its index in m_byCategory.
constexpr int categoryCount = 5;

unsigned categoriesOf(const QString& tag) {
    static const QHash<QString, unsigned> table = [] {
        QHash<QString, unsigned> t;
        // Flags are combined with |= because a name can occur in several lists; "table" ends up as
        // scopeDefault, special and scopeTable.
        for (const char* name : {"applet", "caption", "html", "table", "td", "th", "marquee", "object", "template"})
            t[QLatin1String(name)] |= scopeDefault | special;
        for (const char* name : {"html", "table", "template"})
            t[QLatin1String(name)] |= scopeTable;
        for (const char* name : {"ol", "ul", "dl"})
            t[QLatin1String(name)] |= scopeList | special;
        t[QStringLiteral("button")] |= scopeButton | special;
        for (const char* name :
             {"address", "article", "aside",    "blockquote", "body",   "center",  "dd",      "details", "dir",
              "div",     "dt",      "fieldset", "figcaption", "figure", "footer",  "form",    "h1",      "h2",
              "h3",      "h4",      "h5",       "h6",         "head",   "header",  "hgroup",  "li",      "listing",
              "main",    "menu",    "nav",      "p",          "pre",    "section", "summary", "tbody",   "tfoot",
              "thead",   "tr",      "select",   "textarea",   "svg",    "math"})
            t[QLatin1String(name)] |= special;
        return t;
    }();
    // A tag in none of the lists gives 0 and so never acts as a boundary.
    return table.value(tag);
}

const QSet<QString>& voidElements() {
    // These are never put on the open stack, so they get no children. "image" is listed as well
    // because startTag tests the name as written, not the "img" it stores.
    static const QSet<QString> names{"area",  "base",   "basefont", "bgsound", "br",     "col",  "embed",
                                     "frame", "hr",     "img",      "input",   "keygen", "link", "meta",
                                     "param", "source", "track",    "wbr",     "image"};
    return names;
}

// Elements whose start closes an open p.
const QSet<QString>& closesParagraph() {
    static const QSet<QString> names{
        "address",  "article",    "aside",   "blockquote", "center", "details",   "dialog", "dir",  "div", "dl",
        "fieldset", "figcaption", "figure",  "footer",     "header", "hgroup",    "main",   "menu", "nav", "ol",
        "p",        "section",    "summary", "ul",         "h1",     "h2",        "h3",     "h4",   "h5",  "h6",
        "pre",      "listing",    "form",    "table",      "hr",     "plaintext", "xmp",    "li",   "dd",  "dt"};
    return names;
}

bool isHeading(const QString& tag) {
    return tag.size() == 2 && tag.at(0) == QLatin1Char('h') && tag.at(1) >= QLatin1Char('1') &&
           tag.at(1) <= QLatin1Char('6');
}

// The shared name under which elements that close one another are also tracked.
QString groupOf(const QString& tag) {
    // The '#' keeps group names apart from tags in m_byName, since the tokenizer accepts only tag
    // names that begin with a letter.
    if (isHeading(tag))
        return QStringLiteral("#heading");
    if (tag == QLatin1String("dd") || tag == QLatin1String("dt"))
        return QStringLiteral("#definition");
    if (tag == QLatin1String("td") || tag == QLatin1String("th"))
        return QStringLiteral("#cell");
    if (tag == QLatin1String("thead") || tag == QLatin1String("tbody") || tag == QLatin1String("tfoot"))
        return QStringLiteral("#section");
    return {};
}

// How the content after a start tag is read: as markup, as literal text, as text with character
// references, or as literal text to the end of the input.
enum class TextMode { none, raw, escapable, plaintext };

TextMode textModeOf(const QString& tag) {
    // With noscript in this set, markup inside it becomes text and not elements.
    static const QSet<QString> raw{"script", "style", "xmp", "iframe", "noembed", "noframes", "noscript"};
    if (raw.contains(tag))
        return TextMode::raw;
    if (tag == QLatin1String("title") || tag == QLatin1String("textarea"))
        return TextMode::escapable;
    if (tag == QLatin1String("plaintext"))
        return TextMode::plaintext;
    return TextMode::none;
}

} // namespace

bool HtmlNode::hasAttribute(const QString& name) const {
    return std::any_of(attributes.cbegin(), attributes.cend(), [&](const auto& a) { return a.first == name; });
}

// A missing attribute and one with an empty value both read as empty; hasAttribute tells them
// apart.
QString HtmlNode::attribute(const QString& name) const {
    for (const auto& [key, value] : attributes)
        if (key == name)
            return value;
    return {};
}

// Expects an '&' at pos and does not check for it. The length returned counts source characters
// from that '&' on; 0 means there is no reference and the caller keeps the '&' as text.
CharacterReference readCharacterReference(const QString& text, qsizetype pos, bool inAttribute) {
    const qsizetype n = text.size();
    if (pos + 1 >= n)
        return {};
    if (text.at(pos + 1) == QLatin1Char('#')) {
        qsizetype j = pos + 2;
        const bool hex = j < n && (text.at(j) == QLatin1Char('x') || text.at(j) == QLatin1Char('X'));
        if (hex)
            ++j;
        const qsizetype digitsStart = j;
        char32_t code = 0;
        while (j < n) {
            const QChar c = text.at(j);
            int digit = -1;
            if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                digit = c.unicode() - '0';
            else if (hex && c >= QLatin1Char('a') && c <= QLatin1Char('f'))
                digit = c.unicode() - 'a' + 10;
            else if (hex && c >= QLatin1Char('A') && c <= QLatin1Char('F'))
                digit = c.unicode() - 'A' + 10;
            if (digit < 0)
                break;
            // Holding the value at 0x110000, one past the last code point, keeps a long run of
            // digits from overflowing and wrapping round to a valid character.
            code = std::min<char32_t>(code * (hex ? 16 : 10) + char32_t(digit), 0x110000);
            ++j;
        }
        if (j == digitsStart)
            return {};
        if (j < n && text.at(j) == QLatin1Char(';'))
            ++j;
        // Zero, surrogates and codes beyond Unicode become the replacement character, so fromUcs4
        // gets a valid code point.
        if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            code = 0xFFFD;
        code = windows1252(code);
        return {QString::fromUcs4(&code, 1), j - pos};
    }
    qsizetype j = pos + 1;
    // The limit of 32 characters bounds the work spent on each '&', including the shortening loop
    // below.
    while (j < n && j - pos - 1 < 32 && isAsciiAlnum(text.at(j)))
        ++j;
    if (j == pos + 1)
        return {};
    const auto& table = namedReferences();
    if (j < n && text.at(j) == QLatin1Char(';')) {
        // The key includes the ';'. For "&lt;" at position 0, j is 3, the key is "lt;" and the
        // length returned is 4.
        const auto it = table.constFind(text.mid(pos + 1, j - pos));
        if (it != table.cend())
            return {*it, j - pos + 1};
    }
    // Some names count without their ';' (the longest one that fits wins).
    for (qsizetype length = j - pos - 1; length > 0; --length) {
        // For "&ampx" this tries "ampx", "amp" and so on. If "amp" is the first key found, the
        // length is 4 and the "x" stays as text.
        const auto it = table.constFind(text.mid(pos + 1, length));
        if (it == table.cend())
            continue;
        const qsizetype after = pos + 1 + length;
        // Keeps addresses whole: in "?a=1&copy=2" the name is followed by '=', so it is a
        // parameter and not a reference.
        if (inAttribute && after < n && (text.at(after) == QLatin1Char('=') || isAsciiAlnum(text.at(after))))
            return {};
        return {*it, length + 1};
    }
    return {};
}

HtmlNode* HtmlTree::newNode(HtmlNode::Type type) {
    constexpr qsizetype blockSize = 4096;
    if (m_blocks.empty() || m_used == blockSize) {
        // Adding a block moves only the pointers to the blocks, never the nodes, so HtmlNode
        // pointers handed out earlier stay valid.
        m_blocks.push_back(std::make_unique<HtmlNode[]>(blockSize));
        m_used = 0;
    }
    HtmlNode* node = &m_blocks.back()[m_used++];
    node->type = type;
    return node;
}

// The stack of open elements, with the positions of each name and each category kept as
// stacks of their own, so every "is it open, and within which boundary" question costs O(1).
class TreeBuilder {
public:
    TreeBuilder(HtmlTree& tree, HtmlNode* root) : m_tree(tree), m_root(root) {}

    void text(const QString& text);
    // Returns the element when it stays open (its raw text, if any, follows).
    HtmlNode* startTag(const QString& name, QList<QPair<QString, QString>> attributes, bool selfClosing);
    void endTag(const QString& name);
    void close(HtmlNode* element); // ends a raw-text element the tokenizer has read
    void dropNextNewline() { m_dropNewline = true; }

private:
    // With nothing open the document node is the parent, so callers need no null test.
    HtmlNode* current() const { return m_open.empty() ? m_root : m_open.back(); }
    qsizetype top(const QString& name) const {
        const auto it = m_byName.constFind(name);
        // Popping leaves an empty vector behind under its name, so being present in the hash does
        // not mean the element is open.
        return it == m_byName.cend() || it->empty() ? -1 : it->back();
    }
    // Gives the position of the innermost open element in any of the categories, or -1 when there
    // is none.
    qsizetype topOf(unsigned categories) const {
        qsizetype best = -1;
        for (int bit = 0; bit < categoryCount; ++bit)
            if (categories & (1u << bit) && !m_byCategory[bit].empty())
                best = std::max(best, m_byCategory[bit].back());
        return best;
    }
    void push(HtmlNode* element);
    void pop();
    // Closes the element at index too, along with everything opened inside it.
    void popTo(qsizetype index) {
        while (qsizetype(m_open.size()) > index)
            pop();
    }
    // Closes the element of that name (or group) when it is open above every boundary given.
    bool closeIfOpen(const QString& name, unsigned boundaries) {
        const qsizetype at = top(name);
        // With ul, li, ul open at 0, 1 and 2, a new li finds the outer li at 1 below the boundary
        // at 2 and leaves it open. Equal positions are allowed because an element can be its own
        // boundary, as a table is when it closes.
        if (at < 0 || at < topOf(boundaries))
            return false;
        popTo(at);
        return true;
    }
    // Returns the copy stored first, so the nodes of one tag name share a single string buffer
    // through QString's implicit sharing.
    QString intern(const QString& name) {
        const auto it = m_names.constFind(name);
        if (it != m_names.cend())
            return *it;
        m_names.insert(name);
        return name;
    }

    HtmlTree& m_tree;
    HtmlNode* m_root;
    std::vector<HtmlNode*> m_open;
    // Positions in m_open, in rising order, so back() is the innermost. Every change to m_open has
    // to go through push and pop to keep these in step.
    QHash<QString, std::vector<qsizetype>> m_byName;
    std::vector<qsizetype> m_byCategory[categoryCount];
    QSet<QString> m_names;
    // Counts elements created, including those that are already closed, and never goes down.
    qsizetype m_elements = 0;
    int m_foreign = 0; // open svg and math elements
    bool m_dropNewline = false;
};

void TreeBuilder::push(HtmlNode* element) {
    const qsizetype index = qsizetype(m_open.size());
    m_open.push_back(element);
    m_byName[element->tag].push_back(index);
    const QString group = groupOf(element->tag);
    if (!group.isEmpty())
        m_byName[group].push_back(index);
    const unsigned categories = categoriesOf(element->tag);
    for (int bit = 0; bit < categoryCount; ++bit)
        if (categories & (1u << bit))
            m_byCategory[bit].push_back(index);
    if (element->tag == QLatin1String("svg") || element->tag == QLatin1String("math"))
        ++m_foreign;
}

// Needs at least one open element. The index stacks can be popped unchecked because elements close
// in reverse order of opening; the tag must not change in between, as group and categories are
// worked out from it again.
void TreeBuilder::pop() {
    HtmlNode* element = m_open.back();
    m_byName[element->tag].pop_back();
    const QString group = groupOf(element->tag);
    if (!group.isEmpty())
        m_byName[group].pop_back();
    const unsigned categories = categoriesOf(element->tag);
    for (int bit = 0; bit < categoryCount; ++bit)
        if (categories & (1u << bit))
            m_byCategory[bit].pop_back();
    if (element->tag == QLatin1String("svg") || element->tag == QLatin1String("math"))
        --m_foreign;
    m_open.pop_back();
}

void TreeBuilder::text(const QString& text) {
    QString t = text;
    if (m_dropNewline) {
        // Cleared by the first text that arrives, whether or not it begins with a newline, so only
        // a newline right after the tag is dropped.
        m_dropNewline = false;
        if (t.startsWith(QLatin1Char('\n')))
            t.remove(0, 1);
    }
    if (t.isEmpty())
        return;
    HtmlNode* parent = current();
    // Joins neighbouring pieces: "a < b" arrives as three texts, split at the '<', and ends up as
    // one node.
    if (!parent->children.empty() && parent->children.back()->type == HtmlNode::Type::text) {
        parent->children.back()->text += t;
        return;
    }
    HtmlNode* node = m_tree.newNode(HtmlNode::Type::text);
    node->text = t;
    node->parent = parent;
    parent->children.push_back(node);
}

HtmlNode* TreeBuilder::startTag(const QString& rawName, QList<QPair<QString, QString>> attributes, bool selfClosing) {
    m_dropNewline = false;
    const QString name = intern(rawName);
    if ((name == QLatin1String("html") || name == QLatin1String("body") || name == QLatin1String("head")) &&
        top(name) >= 0)
        return nullptr; // a second one adds nothing
    // Raw-text elements are let through past the limit, because without an element the tokenizer
    // would go on to read a script's content as markup.
    if (m_elements >= maxElements && textModeOf(name) == TextMode::none)
        return nullptr;
    // The implied closings are HTML rules and do not apply inside svg or math.
    if (m_foreign == 0) {
        if (name == QLatin1String("li"))
            closeIfOpen(name, scopeDefault | scopeList);
        else if (name == QLatin1String("dd") || name == QLatin1String("dt"))
            closeIfOpen(QStringLiteral("#definition"), scopeDefault | scopeList);
        // A p outside an open button stays open when a block starts inside that button.
        if (closesParagraph().contains(name))
            closeIfOpen(QStringLiteral("p"), scopeDefault | scopeButton);
        // Looks only at the innermost element: "<h1>a<h2>b" gives siblings, while a heading inside
        // a b within an h1 is nested.
        if (isHeading(name) && isHeading(current()->tag))
            pop();
        if (name == QLatin1String("option") && current()->tag == QLatin1String("option"))
            pop();
        if (name == QLatin1String("optgroup")) {
            // An option can lie on top of its optgroup, so it has to go first for the next test to
            // see the optgroup.
            if (current()->tag == QLatin1String("option"))
                pop();
            if (current()->tag == QLatin1String("optgroup"))
                pop();
        }
        // The table boundary lets a new cell end the previous one in its row without touching the
        // cell that holds a nested table.
        if (name == QLatin1String("td") || name == QLatin1String("th"))
            closeIfOpen(QStringLiteral("#cell"), scopeTable);
        if (name == QLatin1String("tr"))
            closeIfOpen(name, scopeTable);
        if (groupOf(name) == QLatin1String("#section"))
            closeIfOpen(QStringLiteral("#section"), scopeTable);
        // Links and buttons do not nest, so a second one ends the first together with whatever is
        // open inside it.
        if (name == QLatin1String("a") || name == QLatin1String("button"))
            closeIfOpen(name, scopeDefault);
    }
    HtmlNode* element = m_tree.newNode(HtmlNode::Type::element);
    ++m_elements;
    element->tag = name == QLatin1String("image") ? QStringLiteral("img") : name;
    element->attributes = std::move(attributes);
    // Read after the implied closings above, which may have changed the parent.
    HtmlNode* parent = current();
    element->parent = parent;
    parent->children.push_back(element);
    // "/>" closes an element only in svg and math, so "<div/>" stays open just like "<div>". The
    // two names are tested here because m_foreign rises only on push.
    const bool foreign = m_foreign > 0 || name == QLatin1String("svg") || name == QLatin1String("math");
    // The element is already in the tree; the null result only says that it takes no content.
    if (voidElements().contains(name) || (selfClosing && foreign))
        return nullptr;
    push(element);
    // HTML ignores a newline directly after these start tags. The flag is set last because
    // startTag clears it on entry.
    if (name == QLatin1String("pre") || name == QLatin1String("listing") || name == QLatin1String("textarea"))
        m_dropNewline = true;
    return element;
}

void TreeBuilder::endTag(const QString& name) {
    m_dropNewline = false;
    // "</br>" is treated as "<br>".
    if (name == QLatin1String("br")) {
        startTag(name, {}, false);
        return;
    }
    if (name == QLatin1String("html") || name == QLatin1String("body"))
        return; // content after them still belongs to the body
    if (name == QLatin1String("p")) {
        closeIfOpen(name, scopeDefault | scopeButton);
    } else if (name == QLatin1String("li")) {
        closeIfOpen(name, scopeDefault | scopeList);
    } else if (name == QLatin1String("dd") || name == QLatin1String("dt")) {
        closeIfOpen(name, scopeDefault | scopeList);
    } else if (isHeading(name)) {
        // An end tag of any level closes the innermost open heading, so "<h1>a</h2>" still ends
        // the h1.
        closeIfOpen(QStringLiteral("#heading"), scopeDefault);
    } else if (name == QLatin1String("table") || name == QLatin1String("tr") || name == QLatin1String("td") ||
               name == QLatin1String("th") || name == QLatin1String("caption") || !groupOf(name).isEmpty()) {
        // An end tag inside a nested table cannot reach the rows and cells of the outer one.
        closeIfOpen(name, scopeTable);
    } else if (categoriesOf(name) & special) {
        // Ending a block also closes the phrasing elements and other blocks left open in it, up to
        // a scope boundary.
        closeIfOpen(name, scopeDefault);
    } else {
        // In "<b><p></b>" the b is at 0 and the p, a special element, at 1, so the end tag is
        // ignored and the b stays open.
        closeIfOpen(name, scopeDefault | special);
    }
}

void TreeBuilder::close(HtmlNode* element) {
    if (!m_open.empty() && m_open.back() == element)
        pop();
}

HtmlTree::HtmlTree(const QString& source) {
    m_root = newNode(HtmlNode::Type::document);
    QString s = source;
    // Line breaks become a single '\n' before anything is split, since the dropping of a first
    // newline tests for that character alone.
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // Zero characters are replaced up front, so the null QChar used for "next" below can only mean
    // the end of the input.
    s.replace(QChar(0), QChar(0xFFFD));
    TreeBuilder builder(*this, m_root);
    const qsizetype n = s.size();
    qsizetype i = 0;
    // Gives the position after the character, or the end of the input when it is absent, so an
    // unclosed declaration takes the rest with it.
    auto skipTo = [&](qsizetype from, QChar c) {
        const qsizetype at = s.indexOf(c, from);
        return at < 0 ? n : at + 1;
    };
    while (i < n) {
        const qsizetype lt = s.indexOf(QLatin1Char('<'), i);
        // Also true when there is no '<' left, as lt is then -1; the rest goes out as text and the
        // loop ends.
        if (lt != i) {
            builder.text(decode(s.mid(i, (lt < 0 ? n : lt) - i), false));
            if (lt < 0)
                break;
        }
        i = lt;
        const QChar next = i + 1 < n ? s.at(i + 1) : QChar();
        if (next == QLatin1Char('!')) {
            if (s.mid(i, 4) == QLatin1String("<!--")) {
                // These two short forms are complete comments. The search below starts after the
                // "<!--" and would miss their end, running on to the end of a later comment.
                if (s.mid(i, 5) == QLatin1String("<!-->"))
                    i += 5;
                else if (s.mid(i, 6) == QLatin1String("<!--->"))
                    i += 6;
                else {
                    const qsizetype end = s.indexOf(QLatin1String("-->"), i + 4);
                    i = end < 0 ? n : end + 3;
                }
            } else {
                i = skipTo(i + 2, QLatin1Char('>')); // doctype, CDATA and other declarations
            }
            continue;
        }
        if (next == QLatin1Char('?')) {
            i = skipTo(i + 2, QLatin1Char('>'));
            continue;
        }
        const bool closing = next == QLatin1Char('/');
        const qsizetype nameStart = closing ? i + 2 : i + 1;
        if (nameStart >= n || !isAsciiAlpha(s.at(nameStart))) {
            if (closing && nameStart < n) {
                // "</>" disappears, and "</" before anything else that is not a letter is skipped
                // up to the next '>'.
                i = s.at(nameStart) == QLatin1Char('>') ? nameStart + 1 : skipTo(nameStart, QLatin1Char('>'));
                continue;
            }
            // A '<' that starts no tag, as in "a < b", is text, and so is a "</" at the very end.
            builder.text(closing ? QStringLiteral("</") : QStringLiteral("<"));
            i = closing ? nameStart : i + 1;
            continue;
        }
        qsizetype j = nameStart;
        while (j < n && !isSpace(s.at(j)) && s.at(j) != QLatin1Char('/') && s.at(j) != QLatin1Char('>'))
            ++j;
        const QString name = s.mid(nameStart, j - nameStart).toLower();
        // Attributes, to the end of the tag.
        QList<QPair<QString, QString>> attributes;
        bool selfClosing = false;
        bool complete = false;
        while (j < n) {
            const QChar c = s.at(j);
            if (isSpace(c)) {
                ++j;
                continue;
            }
            if (c == QLatin1Char('>')) {
                ++j;
                complete = true;
                break;
            }
            if (c == QLatin1Char('/')) {
                ++j;
                if (j < n && s.at(j) == QLatin1Char('>')) {
                    selfClosing = true;
                    ++j;
                    complete = true;
                    break;
                }
                continue;
            }
            // Takes the first character whatever it is, so a stray '=' begins a name and the loop
            // still moves forward.
            const qsizetype attrStart = j++;
            while (j < n && !isSpace(s.at(j)) && s.at(j) != QLatin1Char('/') && s.at(j) != QLatin1Char('>') &&
                   s.at(j) != QLatin1Char('='))
                ++j;
            const QString attrName = s.mid(attrStart, j - attrStart).toLower();
            while (j < n && isSpace(s.at(j)))
                ++j;
            QString value;
            if (j < n && s.at(j) == QLatin1Char('=')) {
                ++j;
                while (j < n && isSpace(s.at(j)))
                    ++j;
                if (j < n && (s.at(j) == QLatin1Char('"') || s.at(j) == QLatin1Char('\''))) {
                    const qsizetype end = s.indexOf(s.at(j), j + 1);
                    // Without its closing quote the value runs to the end of the input; complete
                    // stays false, so the tag is dropped with everything after it.
                    if (end < 0) {
                        j = n;
                        break;
                    }
                    value = s.mid(j + 1, end - j - 1);
                    j = end + 1;
                } else {
                    const qsizetype valueStart = j;
                    // A '/' belongs to an unquoted value: "href=a/b" is read whole, and
                    // "class=x/>" gives "x/" and does not count as self-closing.
                    while (j < n && !isSpace(s.at(j)) && s.at(j) != QLatin1Char('>'))
                        ++j;
                    value = s.mid(valueStart, j - valueStart);
                }
            }
            // The first of several attributes with the same name wins. Those on an end tag are
            // read only to find its '>' and are not kept.
            if (!closing && std::none_of(attributes.cbegin(), attributes.cend(),
                                         [&](const auto& a) { return a.first == attrName; }))
                attributes.append({attrName, decode(value, true)});
        }
        i = j;
        if (!complete)
            break; // a tag cut off by the end of the input is dropped
        if (closing) {
            builder.endTag(name);
            continue;
        }
        const TextMode mode = textModeOf(name);
        HtmlNode* element = builder.startTag(name, std::move(attributes), selfClosing);
        // A null element has no raw content to collect, so reading goes on as markup right after
        // the tag.
        if (mode == TextMode::none || !element)
            continue;
        // Raw text runs to the matching end tag; its content is never read as markup.
        qsizetype end = n;
        if (mode != TextMode::plaintext) {
            const QString closer = QStringLiteral("</") + name;
            for (qsizetype from = i;;) {
                const qsizetype at = s.indexOf(closer, from, Qt::CaseInsensitive);
                if (at < 0)
                    break;
                const qsizetype after = at + closer.size();
                // The name has to end here, so "</scripts>" does not close a script and the search
                // goes on behind it. With no match, the content runs to the end of the input.
                if (after >= n || isSpace(s.at(after)) || s.at(after) == QLatin1Char('/') ||
                    s.at(after) == QLatin1Char('>')) {
                    end = at;
                    break;
                }
                from = after;
            }
        }
        const QString content = s.mid(i, end - i);
        builder.text(mode == TextMode::escapable ? decode(content, false) : content);
        // The end tag is skipped below and never reaches endTag, so the element has to be closed
        // here.
        builder.close(element);
        i = end < n ? skipTo(end, QLatin1Char('>')) : n;
    }
}

} // namespace Rendak
