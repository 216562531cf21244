#include "Rendak/Rendak.h"

#include "HtmlTree.h"

#include <vector>

namespace Rendak {

std::optional<QString> firstImageSource(const QString& html) {
    const HtmlTree tree(html);
    // Depth first in document order, with a stack of our own: the tree may be as deep as the page.
    std::vector<const HtmlNode*> stack{tree.root()};
    while (!stack.empty()) {
        const HtmlNode* node = stack.back();
        stack.pop_back();
        if (node->type == HtmlNode::Type::element && node->tag == QLatin1String("img"))
            return node->attribute(QStringLiteral("src"));
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
            stack.push_back(*it);
    }
    return std::nullopt;
}

} // namespace Rendak
