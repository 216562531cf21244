#pragma once

#include "VTDocs/Converters.h"
#include "VTDocs/ZIPExtractor.h"

// Word documents (.docx) as headings, paragraphs with emphasis, lists, tables and page delimiters.
// The three parts it uses are streamed from the package; nothing is unpacked to disk. Stateless.
class DOCXConverter : public DocumentConverter {
public:
    using DocumentConverter::convert;

    explicit DOCXConverter(bool skipImagesForDOCX = true, ZIPExtractor::Limits limits = {})
        : skipImagesForDOCX(skipImagesForDOCX), m_limits(limits) {}

    bool canConvert(FileType fileType) const override { return fileType == FileType::docx; }
    QCoro::Task<DocumentStructure> convert(QUrl fileURL, ConversionOptions options) override;

    // Blocking; what convert() runs off the caller's thread.
    DocumentStructure convertFile(const QString& path, const ConversionOptions& options) const;

    // Drawings are never converted, whatever this says.
    const bool skipImagesForDOCX;

private:
    const ZIPExtractor::Limits m_limits;
};

// The short document that stands for a file of an older format that a converter does not read.
DocumentStructure unsupportedFormatStructure(const QString& message);
