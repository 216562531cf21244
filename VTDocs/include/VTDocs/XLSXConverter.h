#pragma once

#include "VTDocs/Converters.h"
#include "VTDocs/ZIPExtractor.h"

struct XLSXCell;
struct XLSXSharedString;

// Workbooks (.xlsx): each worksheet under its delimiter as a pipe table, cells placed by their
// column. Read straight from the package by our own reader. Stateless.
class XLSXConverter : public DocumentConverter {
public:
    using DocumentConverter::convert;

    explicit XLSXConverter(ZIPExtractor::Limits limits = {}) : m_limits(limits) {}

    bool canConvert(FileType fileType) const override { return fileType == FileType::xlsx; }
    QCoro::Task<DocumentStructure> convert(QUrl fileURL, ConversionOptions options) override;

    // Blocking; what convert() runs off the caller's thread.
    DocumentStructure convertFile(const QString& path) const;

    static QString cellText(const XLSXCell& cell, const std::optional<QList<XLSXSharedString>>& sharedStrings);

    // A sheet whose table would hold more cells than this becomes an error paragraph.
    static constexpr qint64 maximumTableCells = 2000000;
    // Characters the cells of all sheets together may hold; a sheet that would pass them becomes an
    // error paragraph too. Cells name a shared string by its index, so a few kilobytes of cells that
    // all name one long string would otherwise make gigabytes of Markdown.
    static constexpr qint64 maximumTableCharacters = qint64(64) * 1024 * 1024;

private:
    const ZIPExtractor::Limits m_limits;
};
