#pragma once

#include "VTDocs/DocumentStructure.h"

#include <QString>

// Renders a document tree as Markdown; stateless, safe on any thread.
class MarkdownFormatter {
public:
    static QString format(const DocumentStructure& documentStructure);
    // The same, letting go of the tree as it is written (a large sheet is not held twice).
    static QString format(DocumentStructure&& documentStructure);

    // One element at an indentation level (0 for root elements), before the final clean-up.
    static QString render(const DocumentStructure::Element& element, int level);
    // The clean-up of the whole text: blank-line runs evened out, one line feed appended.
    static QString finalCleanup(QString text);
};
