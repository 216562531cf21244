#pragma once

#include "VTDocs/Converters.h"

#include <optional>

// PDF files as text: the title, author, subject and keywords, then every page's text layer in
// reading order under its page marker, through the text post-processor. Stateless.
class PDFConverter : public RawTextConverter {
public:
    bool canConvert(FileType fileType) const override { return fileType == FileType::pdf; }
    QCoro::Task<QString> convertToMarkdown(QUrl fileURL, ConversionOptions options) override;

    // The raw text before post-processing, or nothing when the file cannot be read as a PDF or its
    // text cannot be taken (a locked document). Blocking.
    static std::optional<QString> extractText(const QString& path);
};
