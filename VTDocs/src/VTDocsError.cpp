#include "VTDocs/VTDocsError.h"

#include "platform/HttpClient.h"

QString describeError(const std::exception& error) {
    if (const auto* docs = dynamic_cast<const VTDocsError*>(&error))
        return docs->localizedDescription();
    if (const auto* http = dynamic_cast<const HttpError*>(&error))
        return http->message();
    return QString::fromUtf8(error.what());
}

QString describeError(const std::exception_ptr& error) {
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return describeError(e);
    } catch (...) {
        return QStringLiteral("An unknown error occurred.");
    }
}

VTDocsError::VTDocsError(Kind kind, QString text, std::exception_ptr underlying)
    : m_kind(kind), m_text(std::move(text)), m_underlying(std::move(underlying)) {
    switch (m_kind) {
    case Kind::conversionFailed:
        m_description = QStringLiteral("Conversion failed: ") + m_text;
        break;
    case Kind::processingError:
        m_description = QStringLiteral("Processing error: ") + describeError(m_underlying);
        break;
    case Kind::conversionError:
        m_description = QStringLiteral("Conversion error: ") + describeError(m_underlying);
        break;
    case Kind::ocrFailed:
        m_description = QStringLiteral("OCR failed: ") + describeError(m_underlying);
        break;
    case Kind::networkError:
        m_description = QStringLiteral("Network error: ") + describeError(m_underlying);
        break;
    case Kind::unsupportedFileType:
        m_description = QStringLiteral("Unsupported file type");
        break;
    case Kind::fileNotFound:
        m_description = QStringLiteral("File not found");
        break;
    case Kind::xmlParsingError:
        m_description = QStringLiteral("XML parsing error");
        break;
    case Kind::invalidDocument:
        m_description = QStringLiteral("Invalid document");
        break;
    }
    m_utf8 = m_description.toUtf8();
}

VTDocsError VTDocsError::conversionFailed(const QString& text) { return VTDocsError(Kind::conversionFailed, text); }
VTDocsError VTDocsError::processingError(std::exception_ptr e) { return VTDocsError(Kind::processingError, {}, e); }
VTDocsError VTDocsError::conversionError(std::exception_ptr e) { return VTDocsError(Kind::conversionError, {}, e); }
VTDocsError VTDocsError::ocrFailed(std::exception_ptr e) { return VTDocsError(Kind::ocrFailed, {}, e); }
VTDocsError VTDocsError::networkError(std::exception_ptr e) { return VTDocsError(Kind::networkError, {}, e); }
