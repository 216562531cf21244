#pragma once

#include "VTDocs/ConversionOptions.h"
#include "VTDocs/ConverterManager.h"
#include "VTDocs/Converters.h"
#include "VTDocs/FileType.h"
#include "VTDocs/URLFetcher.h"
#include "VTDocs/VTDocsError.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>
#include <stop_token>

// The document module's facade: a local file, a web page or bytes of a stated type in, Markdown out.
// Every operation continues off the caller's thread for its blocking work; await it from a thread
// with an event loop. Failures are thrown: VTDocsError for conversions, URLFetcherError for fetches.
class VTDocs {
public:
    // Created on first use with ConversionOptions::defaults() and the built-in converters.
    static VTDocs& shared();

    explicit VTDocs(ConversionOptions options);
    virtual ~VTDocs();
    VTDocs(const VTDocs&) = delete;
    VTDocs& operator=(const VTDocs&) = delete;

    virtual void registerDefaultConverters();
    // Appends to the end of the matching list; an earlier converter for the same type keeps answering.
    virtual void registerConverter(std::shared_ptr<DocumentConverter> converter);
    virtual void registerConverter(std::shared_ptr<RawTextConverter> converter);

    virtual QCoro::Task<QString> convertFile(QUrl fileURL);
    // Fetches the page (http and https only) and converts its main content. A stop request ends the
    // wait at once with URLFetcherError networkError.
    virtual QCoro::Task<QString> convertWebPage(QUrl webURL, std::stop_token stop = {});
    virtual QCoro::Task<QString> convertData(QByteArray data, FileType fileType);

    ConverterManager& converterManager() { return *m_converterManager; }

protected:
    struct WithoutDefaultConverters {};
    // For subclasses that choose their own converters.
    VTDocs(ConversionOptions options, WithoutDefaultConverters);

private:
    std::unique_ptr<ConverterManager> m_converterManager;
};
