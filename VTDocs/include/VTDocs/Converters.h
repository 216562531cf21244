#pragma once

#include "VTDocs/ConversionOptions.h"
#include "VTDocs/DocumentStructure.h"
#include "VTDocs/FileType.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

// A converter that builds a DocumentStructure, which the registry renders with MarkdownFormatter.
// Derived classes that override one convert() bring in the other with `using DocumentConverter::convert;`.
class DocumentConverter {
public:
    virtual ~DocumentConverter() = default;

    virtual bool canConvert(FileType fileType) const = 0;
    virtual QCoro::Task<DocumentStructure> convert(QUrl fileURL, ConversionOptions options) = 0;
    // By default the bytes go through a private temporary file named by a new UUID with the type's
    // raw value as extension, removed afterwards.
    virtual QCoro::Task<DocumentStructure> convert(QByteArray data, FileType fileType, ConversionOptions options);
};

// A converter whose result is already the final text.
class RawTextConverter {
public:
    virtual ~RawTextConverter() = default;

    virtual bool canConvert(FileType fileType) const = 0;
    virtual QCoro::Task<QString> convertToMarkdown(QUrl fileURL, ConversionOptions options) = 0;
};
