#pragma once

#include "VTDocs/Converters.h"
#include "VTDocs/HTMLProcessor.h"

#include <QVariantMap>

#include <memory>
#include <optional>

// HTML files, bytes and fetched web pages: the page's main content as Markdown in one paragraph,
// the title and named meta tags as metadata. Holds only its extractor; several conversions may
// share it.
class HTMLConverter : public DocumentConverter {
public:
    explicit HTMLConverter(std::shared_ptr<HTMLExtractor> extractor) : extractor(std::move(extractor)) {}

    bool canConvert(FileType fileType) const override { return fileType == FileType::html; }
    QCoro::Task<DocumentStructure> convert(QUrl fileURL, ConversionOptions options) override;
    QCoro::Task<DocumentStructure> convert(QByteArray data, FileType fileType, ConversionOptions options) override;

    // Blocking; what the conversions run off the caller's thread.
    DocumentStructure convertHTML(const QString& html) const;
    // The same, giving up the text as it goes (a large page's copies need not all live at once).
    DocumentStructure convertHTML(QString&& html) const;
    static QVariantMap extractMetadata(const QString& html);
    // A file's text: its byte-order mark, strict UTF-8, the charset it declares, else Windows-1252,
    // else Latin-1.
    static QString decodeFile(const QByteArray& bytes);

    const std::shared_ptr<HTMLExtractor> extractor;

private:
    // The page as strict UTF-8 (what its text encodes to), given up as the conversion goes.
    DocumentStructure convertUTF8(QByteArray&& utf8) const;
    DocumentStructure convertInSteps(const QString& html) const;
};
