#pragma once

#include "VTDocs/Converters.h"

// Plain-text and Markdown files in whatever encoding they come.
class TextConverter : public RawTextConverter {
public:
    bool canConvert(FileType fileType) const override { return fileType == FileType::text; }
    QCoro::Task<QString> convertToMarkdown(QUrl fileURL, ConversionOptions options) override;

    // The file's text with a first page marker: what goes to the post-processor. Blocking; throws
    // VTDocsError.
    static QString readText(const QString& path);
    // UTF-8, then ASCII, UTF-16 and UTF-32 (each with a byte-order mark), ISO Latin 1, Windows-1252
    // and Mac OS Roman: the first that reads the whole content wins.
    static std::optional<QString> decode(const QByteArray& bytes);
};
