#pragma once

#include "VTDocs/html/HTMLDocument.h"

#include <QString>

// What HTML parsers give as an element's text, and their table of block-level tags.
namespace HTMLText {

// All text below the node with runs of white space collapsed to one space and the ends trimmed;
// white space inside pre (and textarea) is kept. Where a block element or a br meets text, a space
// separates them, so "<td><p>Total</p><p>42</p></td>" reads "Total 42". Iterative.
QString elementText(const HTMLNode* node);

bool isBlockLevel(const QString& tag);

// pre, listing and textarea: their text is kept as written, and a parser drops the line break right
// after their start tag.
bool preformats(const HTMLNode* node);

// White space as HTML counts it, line breaks included.
bool isBlank(const QString& text);

} // namespace HTMLText
