#include "VTDocs/ConverterManager.h"

#include "VTDocs/MarkdownFormatter.h"
#include "VTDocs/OffThread.h"
#include "VTDocs/PrivateFile.h"
#include "VTDocs/VTDocsError.h"

ConverterLookup ConverterManager::converters(FileType fileType) const {
    for (const auto& converter : m_rawTextConverters) {
        if (converter->canConvert(fileType))
            return {nullptr, converter};
    }
    for (const auto& converter : m_documentConverters) {
        if (converter->canConvert(fileType))
            return {converter, nullptr};
    }
    throw VTDocsError::unsupportedFileType();
}

QCoro::Task<QString> ConverterManager::convert(QUrl url) {
    const ConverterLookup lookup = converters(FileType::from(url));
    if (lookup.rawTextConverter)
        co_return co_await lookup.rawTextConverter->convertToMarkdown(url, m_defaultOptions);
    DocumentStructure structure = co_await lookup.documentConverter->convert(url, m_defaultOptions);
    QCoro::Task<QString> format = offThread(
        [structure = std::move(structure)]() mutable { return MarkdownFormatter::format(std::move(structure)); });
    co_return co_await format;
}

QCoro::Task<QString> ConverterManager::convert(QByteArray data, FileType fileType) {
    const ConverterLookup lookup = converters(fileType);
    if (lookup.documentConverter) {
        DocumentStructure structure = co_await lookup.documentConverter->convert(data, fileType, m_defaultOptions);
        QCoro::Task<QString> format = offThread(
            [structure = std::move(structure)]() mutable { return MarkdownFormatter::format(std::move(structure)); });
        co_return co_await format;
    }

    // A failed write leaves nothing to remove (and never touches a file that is not ours).
    const QString path = PrivateFile::temporaryPath(fileType.rawValue());
    QCoro::Task<void> write = offThreadVoid([path, data] { PrivateFile::write(path, data); });
    co_await write;
    try {
        QString text = co_await lookup.rawTextConverter->convertToMarkdown(QUrl::fromLocalFile(path), m_defaultOptions);
        PrivateFile::remove(path);
        co_return text;
    } catch (...) {
        PrivateFile::remove(path);
        throw;
    }
}
