#include "VTDocs/TextConverter.h"

#include "VTDocs/FileLimits.h"
#include "VTDocs/OffThread.h"
#include "VTDocs/PageMarker.h"
#include "VTDocs/TextDecoding.h"
#include "VTDocs/TextPostProcessor/TextPostProcessor.h"
#include "VTDocs/VTDocsError.h"

#include <QFileInfo>

std::optional<QString> TextConverter::decode(const QByteArray& bytes) {
    // Windows-1252 and Mac OS Roman come after ISO Latin 1, which reads every byte, so they are
    // never reached here. The wide encodings come first when their NULs tell them: text of ASCII
    // characters in UTF-16 is valid UTF-8 too. Other bytes with NULs are not text.
    if (auto text = TextDecoding::utf32(bytes))
        return text;
    if (auto text = TextDecoding::utf16(bytes))
        return text;
    if (auto text = TextDecoding::utf16WithoutMark(bytes))
        return text;
    if (TextDecoding::holdsNULs(bytes))
        return std::nullopt;
    if (auto text = TextDecoding::utf8(bytes))
        return text;
    if (auto text = TextDecoding::ascii(bytes))
        return text;
    return TextDecoding::latin1(bytes);
}

QString TextConverter::readText(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists())
        throw VTDocsError::fileNotFound();
    const std::optional<QByteArray> bytes = FileLimits::read(path, FileLimits::textBytes, QStringLiteral("Text file"));
    if (!bytes)
        throw VTDocsError::conversionFailed(QStringLiteral("Failed to read text file"));
    const std::optional<QString> text = decode(*bytes);
    if (!text)
        throw VTDocsError::conversionFailed(QStringLiteral("Failed to read text file (unsupported encoding)"));
    return ensurePageMarker(*text);
}

QCoro::Task<QString> TextConverter::convertToMarkdown(QUrl fileURL, ConversionOptions) {
    QCoro::Task<QString> work = offThread([path = fileURL.toLocalFile()] {
        return TextPostProcessor::process(readText(path), ProcessingConfig::defaults());
    });
    co_return co_await work;
}
