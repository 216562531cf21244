#pragma once

#include "VTDocs/Converters.h"

// RTF files as plain text; a file the RTF reader refuses is read as raw text instead.
class RTFConverter : public RawTextConverter {
public:
    bool canConvert(FileType fileType) const override { return fileType == FileType::rtf; }
    QCoro::Task<QString> convertToMarkdown(QUrl fileURL, ConversionOptions options) override;

    // The document's text with a first page marker: what goes to the post-processor. Blocking;
    // throws VTDocsError.
    static QString readText(const QString& path);
};
