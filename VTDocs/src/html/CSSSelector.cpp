/*
 * Turns a CSS selector group into lists of compounds and combinators, then tests single elements
 * against them. Parsing walks the text with one cursor and throws HTMLParseError at the first
 * thing it cannot read, so a constructed selector is always complete. Matching runs from right to
 * left: the last compound is tested on the element itself, and each combinator then leads to a
 * parent or an earlier sibling. Matching only reads the tree and keeps nothing between calls.
 */
#include "VTDocs/html/CSSSelector.h"

#include <QRegularExpression>

namespace {

bool isIdentChar(QChar c) {
    // Every code unit from 0x80 up counts, which also lets both halves of a surrogate pair
    // through. A name may start with a digit, and a backslash ends it.
    return c.isLetterOrNumber() || c == u'-' || c == u'_' || c.unicode() >= 0x80;
}
bool isSpace(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

// Recursive descent over the text, one method for each level of the grammar. It keeps a reference
// to the text, so it must not outlive the string it was given.
class Parser {
public:
    explicit Parser(const QString& text) : m_text(text) {}

    std::vector<CSSSelector::Complex> group() {
        std::vector<CSSSelector::Complex> selectors;
        for (;;) {
            skipSpace();
            // complex() needs at least one compound, so an empty group and a trailing comma as in
            // "a," both throw.
            selectors.push_back(complex());
            skipSpace();
            if (atEnd())
                break;
            expect(u',');
        }
        return selectors;
    }

private:
    CSSSelector::Complex complex() {
        CSSSelector::Complex selector;
        selector.compounds.push_back(compound());
        for (;;) {
            // The space is remembered because it may be a descendant combinator, or only padding
            // before ">", "," or the end; what follows decides.
            const bool hadSpace = skipSpace();
            if (atEnd() || peek() == u',')
                break;
            CSSSelector::Combinator combinator = CSSSelector::Combinator::descendant;
            if (peek() == u'>' || peek() == u'+' || peek() == u'~') {
                const QChar c = next();
                combinator = c == u'>'   ? CSSSelector::Combinator::child
                             : c == u'+' ? CSSSelector::Combinator::adjacent
                                         : CSSSelector::Combinator::sibling;
                skipSpace();
            } else if (!hadSpace) {
                // Reached when a compound stops at a character it does not know with no space
                // before it, as at the colon in "a:hover".
                fail();
            }
            // combinators[i] joins compounds[i] and compounds[i + 1], so there is always one
            // compound more: "ul > li a" gives ul, li, a with child, descendant. matchesFrom
            // indexes by this rule.
            selector.combinators.push_back(combinator);
            selector.compounds.push_back(compound());
        }
        return selector;
    }

    CSSSelector::Compound compound() {
        CSSSelector::Compound compound;
        bool any = false;
        if (!atEnd() && peek() == u'*') {
            next();
            compound.tag = QStringLiteral("*");
            any = true;
        } else if (!atEnd() && isIdentChar(peek())) {
            // Tag and attribute names are lower-cased to meet the document's lower-case names; ids
            // and classes keep their case.
            compound.tag = ident().toLower();
            any = true;
        }
        while (!atEnd()) {
            const QChar c = peek();
            if (c == u'#') {
                next();
                compound.id = ident();
            } else if (c == u'.') {
                next();
                compound.classes.append(ident());
            } else if (c == u'[') {
                next();
                compound.attributes.push_back(attribute());
            } else {
                break;
            }
            any = true;
        }
        // Without this check a compound with no tests would be accepted, and it would match every
        // element.
        if (!any)
            fail();
        return compound;
    }

    CSSSelector::AttributeTest attribute() {
        using Op = CSSSelector::AttributeTest::Op;
        CSSSelector::AttributeTest test;
        skipSpace();
        test.name = ident().toLower();
        skipSpace();
        // peek() and next() do not check bounds, so the end has to be ruled out before them.
        if (atEnd())
            fail();
        if (peek() == u']') {
            next();
            return test;
        }
        const QChar c = next();
        if (c == u'=') {
            test.op = Op::equals;
        } else {
            // The "=" is consumed before the operator character is judged: "[lang|=en]" reads "|",
            // then "=", and "[a!=b]" fails only in the default case.
            expect(u'=');
            switch (c.unicode()) {
            case u'~':
                test.op = Op::includes;
                break;
            case u'^':
                test.op = Op::prefix;
                break;
            case u'$':
                test.op = Op::suffix;
                break;
            case u'*':
                test.op = Op::contains;
                break;
            case u'|':
                test.op = Op::dashMatch;
                break;
            default:
                fail();
            }
        }
        skipSpace();
        if (!atEnd() && (peek() == u'"' || peek() == u'\'')) {
            const QChar quote = next();
            // A quoted value is taken as it stands up to the same quote character and may be
            // empty; an unquoted one must be a non-empty name.
            while (!atEnd() && peek() != quote)
                test.value += next();
            expect(quote);
        } else {
            test.value = ident();
        }
        skipSpace();
        expect(u']');
        return test;
    }

    QString ident() {
        QString out;
        while (!atEnd() && isIdentChar(peek()))
            out += next();
        if (out.isEmpty())
            fail();
        return out;
    }

    bool skipSpace() {
        bool skipped = false;
        while (!atEnd() && isSpace(peek())) {
            ++m_pos;
            skipped = true;
        }
        return skipped;
    }

    void expect(QChar c) {
        if (atEnd() || peek() != c)
            fail();
        ++m_pos;
    }

    // Callers rely on this never returning: they go on to read the text without a further check.
    [[noreturn]] void fail() const {
        throw HTMLParseError(QStringLiteral("The selector \"%1\" cannot be read.").arg(m_text));
    }

    bool atEnd() const { return m_pos >= m_text.size(); }
    QChar peek() const { return m_text[m_pos]; }
    QChar next() { return m_text[m_pos++]; }

    const QString& m_text;
    qsizetype m_pos = 0;
};

bool matchesAttribute(const HTMLNode* element, const CSSSelector::AttributeTest& test) {
    using Op = CSSSelector::AttributeTest::Op;
    // attribute() gives an empty string for a missing attribute too, so presence is tested first;
    // otherwise [alt=""] would match elements without alt.
    if (!element->hasAttribute(test.name))
        return false;
    const QString value = element->attribute(test.name);
    switch (test.op) {
    case Op::exists:
        return true;
    case Op::equals:
        return value == test.value;
    case Op::includes:
        return !test.value.isEmpty() &&
               value.split(QRegularExpression(QStringLiteral("[ \t\n\r\f]+")), Qt::SkipEmptyParts).contains(test.value);
    case Op::prefix:
        // Every string starts with, ends with and contains the empty string, so an empty test
        // value is turned away here and in the two cases below.
        return !test.value.isEmpty() && value.startsWith(test.value);
    case Op::suffix:
        return !test.value.isEmpty() && value.endsWith(test.value);
    case Op::contains:
        return !test.value.isEmpty() && value.contains(test.value);
    case Op::dashMatch:
        // "en" matches "en" and "en-US" but not "english".
        return value == test.value || value.startsWith(test.value + u'-');
    }
    return false;
}

QStringList classesOf(const HTMLNode* element) {
    QStringList classes;
    QString current;
    for (const QChar c : element->attribute(QStringLiteral("class"))) {
        if (isSpace(c)) {
            if (!current.isEmpty())
                classes.append(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.isEmpty())
        classes.append(current);
    return classes;
}

bool matchesCompound(const HTMLNode* element, const CSSSelector::Compound& compound) {
    // The null check is what ends a child or adjacent step that has no parent element or earlier
    // sibling to go to.
    if (!element || !element->isElement())
        return false;
    if (!compound.tag.isEmpty() && compound.tag != u"*" && compound.tag != element->tag)
        return false;
    if (!compound.id.isEmpty() && element->attribute(QStringLiteral("id")) != compound.id)
        return false;
    if (!compound.classes.isEmpty()) {
        const QStringList classes = classesOf(element);
        for (const QString& name : compound.classes) {
            if (!classes.contains(name))
                return false;
        }
    }
    for (const auto& test : compound.attributes) {
        if (!matchesAttribute(element, test))
            return false;
    }
    return true;
}

const HTMLNode* previousElementSibling(const HTMLNode* element) {
    if (!element->parent)
        return nullptr;
    const auto& siblings = element->parent->children;
    const HTMLNode* previous = nullptr;
    // Scans from the first child, remembering the last element seen, so text and comments between
    // elements do not count.
    for (const HTMLNode* sibling : siblings) {
        if (sibling == element)
            return previous;
        if (sibling->isElement())
            previous = sibling;
    }
    return nullptr;
}

const HTMLNode* parentElement(const HTMLNode* element) {
    const HTMLNode* parent = element->parent;
    // The document node is not an element, so climbing stops at the topmost element.
    return parent && parent->isElement() ? parent : nullptr;
}

// Does element match compounds[0..index], with compounds[index] tested against element itself?
bool matchesFrom(const HTMLNode* element, const CSSSelector::Complex& selector, size_t index) {
    if (!matchesCompound(element, selector.compounds[index]))
        return false;
    if (index == 0)
        return true;
    switch (selector.combinators[index - 1]) {
    case CSSSelector::Combinator::child:
        return matchesFrom(parentElement(element), selector, index - 1);
    case CSSSelector::Combinator::adjacent:
        return matchesFrom(previousElementSibling(element), selector, index - 1);
    case CSSSelector::Combinator::descendant:
        // A nearer ancestor that fails further left does not settle the matter. For ".a > .b .c",
        // the closest .b may lack an .a parent while a .b further out has one, so the climb goes
        // on.
        for (const HTMLNode* a = parentElement(element); a; a = parentElement(a)) {
            if (matchesFrom(a, selector, index - 1))
                return true;
        }
        return false;
    case CSSSelector::Combinator::sibling:
        for (const HTMLNode* s = previousElementSibling(element); s; s = previousElementSibling(s)) {
            if (matchesFrom(s, selector, index - 1))
                return true;
        }
        return false;
    }
    return false;
}

} // namespace

// The temporary parser lives until the group is moved out, within the lifetime of selectorGroup. A
// text that cannot be read throws from here, and no selector exists.
CSSSelector::CSSSelector(const QString& selectorGroup) : m_group(Parser(selectorGroup).group()) {}

bool CSSSelector::matches(const HTMLNode* element) const {
    for (const Complex& selector : m_group) {
        // One matching alternative is enough. The subtraction cannot wrap, since the parser gives
        // every selector at least one compound.
        if (matchesFrom(element, selector, selector.compounds.size() - 1))
            return true;
    }
    return false;
}
