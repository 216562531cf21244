#pragma once

#include "VTDocs/html/HTMLDocument.h"

#include <QString>
#include <QStringList>

#include <vector>

// A small CSS selector matcher: groups ("a, b") of compound selectors (type or "*", "#id",
// ".class", "[attr]", "[attr=v]", "~=", "^=", "$=", "*=", "|=") joined by descendant (" "),
// child (">"), adjacent ("+") and sibling ("~") combinators.
class CSSSelector {
public:
    // Throws HTMLParseError when the text is no selector group it can read.
    explicit CSSSelector(const QString& selectorGroup);

    bool matches(const HTMLNode* element) const;

    struct AttributeTest {
        enum class Op { exists, equals, includes, prefix, suffix, contains, dashMatch };
        QString name;
        Op op = Op::exists;
        QString value;
    };
    struct Compound {
        QString tag; // empty or "*": any
        QString id;
        QStringList classes;
        std::vector<AttributeTest> attributes;
    };
    enum class Combinator { descendant, child, adjacent, sibling };
    struct Complex {
        std::vector<Compound> compounds;     // left to right
        std::vector<Combinator> combinators; // between compounds
    };

private:
    std::vector<Complex> m_group;
};
