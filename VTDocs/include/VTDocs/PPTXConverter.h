#pragma once

#include "VTDocs/Converters.h"
#include "VTDocs/ZIPExtractor.h"

// Presentations (.pptx): each slide under its delimiter, with its titles, paragraphs, bullet
// lists, tables and (unless skipped) pictures. The parts are read straight from the package;
// nothing is unpacked to disk. Stateless.
class PPTXConverter : public DocumentConverter {
public:
    using DocumentConverter::convert;

    explicit PPTXConverter(bool skipImagesForPPTX = true, ZIPExtractor::Limits limits = {})
        : skipImagesForPPTX(skipImagesForPPTX), m_limits(limits) {}

    bool canConvert(FileType fileType) const override { return fileType == FileType::pptx; }
    QCoro::Task<DocumentStructure> convert(QUrl fileURL, ConversionOptions options) override;

    // Blocking; what convert() runs off the caller's thread.
    DocumentStructure convertFile(const QString& path, const ConversionOptions& options) const;

    // The number in a slide part's file name ("slide12.xml" gives 12), 0 when there is none.
    static qint64 slideNumber(const QString& fileName);

    const bool skipImagesForPPTX;

private:
    const ZIPExtractor::Limits m_limits;
};
