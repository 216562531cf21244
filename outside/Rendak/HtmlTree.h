#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include <memory>
#include <vector>

namespace Rendak {

// A node of the tree HtmlTree builds.
struct HtmlNode {
    enum class Type { document, element, text };

    Type type = Type::element;
    QString tag;                               // elements: lower-case name
    QList<QPair<QString, QString>> attributes; // elements: lower-case names, decoded values
    QString text;                              // text: decoded characters
    HtmlNode* parent = nullptr;
    std::vector<HtmlNode*> children;

    bool hasAttribute(const QString& name) const;
    QString attribute(const QString& name) const; // empty when absent
};

// HTML read into a tree in one pass with an explicit stack of open elements: time and memory grow
// linearly with the input, however deep it nests. It follows the HTML rules that decide the shape
// of ordinary documents (raw-text and escapable elements, void elements, character references,
// implied ends of p, li, dt, dd, headings, options and table parts, end tags closing what they
// enclose); mis-nested formatting is closed rather than reconstructed.
class HtmlTree {
public:
    explicit HtmlTree(const QString& html);
    HtmlTree(const HtmlTree&) = delete;
    HtmlTree& operator=(const HtmlTree&) = delete;

    const HtmlNode* root() const { return m_root; }

private:
    friend class TreeBuilder;
    HtmlNode* newNode(HtmlNode::Type type);

    // Nodes come from large blocks: one allocation per node would dominate the reading time.
    std::vector<std::unique_ptr<HtmlNode[]>> m_blocks;
    qsizetype m_used = 0; // in the last block
    HtmlNode* m_root = nullptr;
};

// The characters a character reference at text[pos] (which holds '&') stands for, with the
// number of characters it takes; none when there is no reference there.
struct CharacterReference {
    QString text;
    qsizetype length = 0;
};
CharacterReference readCharacterReference(const QString& text, qsizetype pos, bool inAttribute);

} // namespace Rendak
