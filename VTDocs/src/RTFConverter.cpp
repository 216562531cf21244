#include "VTDocs/RTFConverter.h"

#include "VTDocs/FileLimits.h"
#include "VTDocs/OffThread.h"
#include "VTDocs/PageMarker.h"
#include "VTDocs/RTFReader.h"
#include "VTDocs/TextDecoding.h"
#include "VTDocs/TextPostProcessor/TextPostProcessor.h"
#include "VTDocs/VTDocsError.h"
#include "platform/Console.h"

#include <QFileInfo>

QString RTFConverter::readText(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists())
        throw VTDocsError::fileNotFound();
    // Its pictures may make an RTF document large; its text as raw bytes is held to the text cap.
    const std::optional<QByteArray> read =
        FileLimits::read(path, FileLimits::documentBytes, QStringLiteral("RTF file"));
    if (!read)
        throw VTDocsError::conversionFailed(QStringLiteral("Failed to read RTF file"));
    const QByteArray& bytes = *read;

    // Read behind the first page marker, which spares copying a long text to put one in front; a
    // text with a marker of its own goes without it, as ensurePageMarker has it.
    static const QString marker = ensurePageMarker(QString());
    std::optional<QString> text = RTFReader::plainText(bytes, marker);
    if (text) {
        if (QStringView(*text).sliced(marker.size()).contains(u"--- Page"))
            text->remove(0, marker.size());
        return std::move(*text);
    }
    Console::line(QStringLiteral("NSAttributedString RTF parsing failed, trying fallback methods"));
    if (!FileLimits::allows(bytes.size(), FileLimits::textBytes, QStringLiteral("RTF file read as text")))
        throw VTDocsError::conversionFailed(QStringLiteral("Failed to extract text from RTF file"));
    text = TextDecoding::utf8(bytes);
    if (!text)
        text = TextDecoding::ascii(bytes);
    if (!text)
        text = TextDecoding::latin1(bytes);
    if (!text)
        throw VTDocsError::conversionFailed(QStringLiteral("Failed to extract text from RTF file"));
    return ensurePageMarker(*text);
}

QCoro::Task<QString> RTFConverter::convertToMarkdown(QUrl fileURL, ConversionOptions) {
    QCoro::Task<QString> work = offThread([path = fileURL.toLocalFile()] {
        return TextPostProcessor::process(readText(path), ProcessingConfig::defaults());
    });
    co_return co_await work;
}
