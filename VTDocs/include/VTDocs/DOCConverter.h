#pragma once

#include "VTDocs/Converters.h"
#include "VTDocs/FileLimits.h"

#include <chrono>

// Legacy Word documents (.doc) as text, read by antiword, with catdoc as the fallback when antiword
// cannot run or refuses a short file; through the text post-processor. Stateless.
class DOCConverter : public RawTextConverter {
public:
    struct Tools {
        QString antiword = QStringLiteral("/usr/bin/antiword");
        QString catdoc = QStringLiteral("/usr/bin/catdoc");
        // A tool that runs longer is killed and the conversion fails.
        std::chrono::milliseconds timeout = std::chrono::seconds(30);
        // A tool that writes more (on either channel) is killed and the conversion fails.
        qint64 outputCap = FileLimits::textBytes;
    };

    DOCConverter() = default;
    explicit DOCConverter(Tools tools) : m_tools(std::move(tools)) {}

    bool canConvert(FileType fileType) const override { return fileType == FileType::doc; }
    QCoro::Task<QString> convertToMarkdown(QUrl fileURL, ConversionOptions options) override;

    // The text before post-processing. Blocking.
    QString extractText(const QString& path) const;

    static const QString lastResortNotice;

private:
    QString extractWithAntiword(const QString& path) const;
    QString extractWithCatdoc(const QString& path) const;

    const Tools m_tools{};
};
