#include "VTDocs/RTFConverter.h"

#include "VTDocs/OffThread.h"
#include "VTDocs/PageMarker.h"
#include "VTDocs/RTFReader.h"
#include "VTDocs/TextDecoding.h"
#include "VTDocs/TextPostProcessor/TextPostProcessor.h"
#include "VTDocs/VTDocsError.h"
#include "platform/Console.h"

#include <QFile>
#include <QFileInfo>

QString RTFConverter::readText(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists())
        throw VTDocsError::fileNotFound();
    QFile file(path);
    if (info.isDir() || !file.open(QIODevice::ReadOnly))
        throw VTDocsError::conversionFailed(QStringLiteral("Failed to read RTF file"));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw VTDocsError::conversionFailed(QStringLiteral("Failed to read RTF file"));

    std::optional<QString> text = RTFReader::plainText(bytes);
    if (!text) {
        Console::line(QStringLiteral("NSAttributedString RTF parsing failed, trying fallback methods"));
        text = TextDecoding::utf8(bytes);
        if (!text)
            text = TextDecoding::ascii(bytes);
        if (!text)
            text = TextDecoding::latin1(bytes);
    }
    if (!text)
        throw VTDocsError::conversionFailed(QStringLiteral("Failed to extract text from RTF file"));
    return ensurePageMarker(*text);
}

QCoro::Task<QString> RTFConverter::convertToMarkdown(QUrl fileURL, ConversionOptions) {
    co_return co_await offThread([path = fileURL.toLocalFile()] {
        return TextPostProcessor::process(readText(path), ProcessingConfig::defaults());
    });
}
