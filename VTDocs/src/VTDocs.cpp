#include "VTDocs/VTDocs.h"

#include "VTDocs/DOCConverter.h"
#include "VTDocs/DOCXConverter.h"
#include "VTDocs/HTMLConverter.h"
#include "VTDocs/PDFConverter.h"
#include "VTDocs/PPTXConverter.h"
#include "VTDocs/RTFConverter.h"
#include "VTDocs/TextConverter.h"
#include "VTDocs/XLSXConverter.h"

VTDocs& VTDocs::shared() {
    static VTDocs instance(ConversionOptions::defaults());
    return instance;
}

VTDocs::VTDocs(ConversionOptions options, WithoutDefaultConverters)
    : m_converterManager(std::make_unique<ConverterManager>(std::move(options))) {}

VTDocs::VTDocs(ConversionOptions options) : VTDocs(std::move(options), WithoutDefaultConverters{}) {
    registerDefaultConverters();
}

VTDocs::~VTDocs() = default;

void VTDocs::registerDefaultConverters() {
    // Document converters first, then raw-text converters, each list in its lookup order. The
    // converters of the other formats join these lists as they are built.
    registerConverter(std::static_pointer_cast<DocumentConverter>(
        std::make_shared<HTMLConverter>(std::make_shared<HTMLProcessor>())));
    registerConverter(std::static_pointer_cast<DocumentConverter>(std::make_shared<DOCXConverter>(true)));
    registerConverter(std::static_pointer_cast<DocumentConverter>(std::make_shared<PPTXConverter>(true)));
    registerConverter(std::static_pointer_cast<DocumentConverter>(std::make_shared<XLSXConverter>()));
    registerConverter(std::static_pointer_cast<RawTextConverter>(std::make_shared<TextConverter>()));
    registerConverter(std::static_pointer_cast<RawTextConverter>(std::make_shared<PDFConverter>()));
    registerConverter(std::static_pointer_cast<RawTextConverter>(std::make_shared<DOCConverter>()));
    registerConverter(std::static_pointer_cast<RawTextConverter>(std::make_shared<RTFConverter>()));
}

void VTDocs::registerConverter(std::shared_ptr<DocumentConverter> converter) {
    m_converterManager->append(std::move(converter));
}

void VTDocs::registerConverter(std::shared_ptr<RawTextConverter> converter) {
    m_converterManager->append(std::move(converter));
}

QCoro::Task<QString> VTDocs::convertFile(QUrl fileURL) {
    co_return co_await m_converterManager->convert(fileURL);
}

QCoro::Task<QString> VTDocs::convertWebPage(QUrl webURL, std::stop_token stop) {
    const QString page = co_await URLFetcher::fetchHTML(webURL, std::move(stop));
    co_return co_await m_converterManager->convert(page.toUtf8(), FileType::html);
}

QCoro::Task<QString> VTDocs::convertData(QByteArray data, FileType fileType) {
    co_return co_await m_converterManager->convert(data, fileType);
}
