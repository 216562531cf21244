#pragma once

#include "VTDocs/ConversionOptions.h"
#include "VTDocs/Converters.h"
#include "VTDocs/FileType.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>
#include <vector>

// Exactly one side is set.
struct ConverterLookup {
    std::shared_ptr<DocumentConverter> documentConverter;
    std::shared_ptr<RawTextConverter> rawTextConverter;
};

// Keeps the converters in registration order and runs the one that answers for a file type.
// The lists change only while the facade is being set up, before conversions start.
class ConverterManager {
public:
    explicit ConverterManager(ConversionOptions defaultOptions) : m_defaultOptions(std::move(defaultOptions)) {}

    const std::vector<std::shared_ptr<DocumentConverter>>& documentConverters() const { return m_documentConverters; }
    const std::vector<std::shared_ptr<RawTextConverter>>& rawTextConverters() const { return m_rawTextConverters; }
    const ConversionOptions& defaultOptions() const { return m_defaultOptions; }

    void append(std::shared_ptr<DocumentConverter> converter) { m_documentConverters.push_back(std::move(converter)); }
    void append(std::shared_ptr<RawTextConverter> converter) { m_rawTextConverters.push_back(std::move(converter)); }

    // Raw-text converters first, then document converters; throws VTDocsError::unsupportedFileType.
    ConverterLookup converters(FileType fileType) const;

    QCoro::Task<QString> convert(QUrl url);
    QCoro::Task<QString> convert(QByteArray data, FileType fileType);

private:
    std::vector<std::shared_ptr<DocumentConverter>> m_documentConverters;
    std::vector<std::shared_ptr<RawTextConverter>> m_rawTextConverters;
    const ConversionOptions m_defaultOptions;
};
