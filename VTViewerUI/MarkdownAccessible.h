#pragma once

// Makes the Markdown view read as a document by a screen reader: its text without the layout's
// internal markers, its tables with their rows, columns and headers.
void installMarkdownAccessible();
