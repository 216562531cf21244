#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Plain text of an RTF document: paragraphs and rows end in line feeds, table cells are separated
// by tabs, unicode and code-page escapes are decoded, and tables of fonts, colours, styles, pictures,
// headers, footers and other destinations are dropped. Nothing when the bytes are not RTF (no
// "{\rtf" header); a truncated document gives the text read so far.
class RTFReader {
public:
    static std::optional<QString> plainText(const QByteArray& rtf);
};
