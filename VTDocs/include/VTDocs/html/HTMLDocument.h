#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

// A page that cannot be read as HTML, or a selector that cannot be read.
class HTMLParseError : public std::exception {
public:
    explicit HTMLParseError(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    QString message() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

struct HTMLNode {
    enum class Type { document, element, text, comment, doctype };
    using Attributes = QList<QPair<QString, QString>>;

    Type type = Type::element;
    uint32_t made = 0; // its place in the order its document made its nodes, from 1; 0 for no document's
    QString tag;       // elements: the lower-case tag name
    QString text;      // text and comments; the doctype's name
    HTMLNode* parent = nullptr;
    std::vector<HTMLNode*> children;
    // Elements, in source order; null when there are none (most nodes are text), so that a large
    // page's nodes stay small.
    std::unique_ptr<Attributes> attributes;
    HTMLNode* nextOwned = nullptr; // the chain of the nodes a document made, which it frees

    bool isElement() const { return type == Type::element; }
    bool hasAttribute(const QString& name) const;
    QString attribute(const QString& name) const; // empty when absent
};

// An HTML document parsed by the HTML5 rules (gumbo) into a tree we can change. Nodes live as long
// as the document; every walk is iterative, so deep trees cannot exhaust the stack.
class HTMLDocument {
public:
    // Parses a whole document. Elements nested deeper than maximumNestingDepth (as estimated from the
    // tags) are left out, their text kept, so a hostile page parses in bounded time.
    static HTMLDocument parse(const QString& html);
    // The same for the page as UTF-8.
    static HTMLDocument parseUTF8(QByteArray utf8);

    HTMLDocument(HTMLDocument&&) noexcept;
    HTMLDocument& operator=(HTMLDocument&&) noexcept;
    ~HTMLDocument();

    HTMLNode* root() const { return m_root; }
    HTMLNode* body() const; // nullptr when the document has none (a frameset page)

    // The elements below the document that match the selector group, in document order.
    // Throws HTMLParseError for a selector it cannot read.
    QList<HTMLNode*> select(const QString& selectorGroup) const;
    // The same, below scope.
    static QList<HTMLNode*> select(const HTMLNode* scope, const QString& selectorGroup);
    // What select() gives for each selector group, from one walk of the tree.
    static std::vector<QList<HTMLNode*>> selectEach(const HTMLNode* scope, const QList<QString>& selectorGroups);

    // Takes the nodes out of the tree (with everything inside them).
    static void remove(const QList<HTMLNode*>& nodes);
    // Frees the nodes this document made from `from` up to, not including, `to` (made after it),
    // wherever they are in the tree: the caller reads none of them again, nor a pointer to them.
    // `to` stays, and must not have been given up itself. Nodes are made in document order: a node,
    // the nodes below it, then what follows it.
    void giveUp(const HTMLNode* from, HTMLNode* to);

    static QString outerHTML(const HTMLNode* node);
    static QString innerHTML(const HTMLNode* node);
    // All text below the node, as written.
    static QString text(const HTMLNode* node);

    // Beyond this estimated element depth start and end tags are left out.
    static constexpr int maximumNestingDepth = 4096;

private:
    HTMLDocument();
    HTMLNode* newNode();

    struct Arena;
    std::unique_ptr<Arena> m_arena;
    uint32_t m_made = 0;
    HTMLNode* m_root = nullptr;
};
