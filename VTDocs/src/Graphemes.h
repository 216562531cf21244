#pragma once

#include <QString>

namespace Graphemes {

// User-perceived characters (grapheme clusters) in the text.
qsizetype graphemeCount(const QString& text);

} // namespace Graphemes
