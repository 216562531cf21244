#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Text of an RTF document: paragraphs end in line feeds, tables become pipe tables (the first row
// their header, an inner table's rows inside the outer cell), footnotes and endnotes follow the body
// as Markdown footnotes with their marks where they stand, unicode and code-page escapes are
// decoded, and tables of fonts, colours, styles, pictures, headers, footers and other destinations
// are dropped (Rendak's tokenizer). Nothing when the bytes are not RTF (no "{\rtf" header); a
// truncated document gives the text read so far.
class RTFReader {
public:
    static std::optional<QString> plainText(const QByteArray& rtf);
    // The same text behind head, in one string: a long text is not copied to put head in front.
    static std::optional<QString> plainText(const QByteArray& rtf, const QString& head);
};
