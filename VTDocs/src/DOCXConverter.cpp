#include "VTDocs/DOCXConverter.h"

#include "VTDocs/DOCXStyles.h"
#include "VTDocs/OffThread.h"
#include "VTDocs/UniversalDOCXParserDelegate.h"
#include "VTDocs/VTDocsError.h"
#include "VTDocs/ZIPPackage.h"

#include <QFileInfo>

DocumentStructure unsupportedFormatStructure(const QString& message) {
    using ElementType = DocumentStructure::ElementType;
    return DocumentStructure(
        {DocumentStructure::Element(ElementType::heading(1), QStringLiteral("Unsupported File Format")),
         DocumentStructure::Element(ElementType::paragraph(), message)},
        QVariantMap{{QStringLiteral("documentType"), QStringLiteral("error")},
                    {QStringLiteral("errorType"), QStringLiteral("unsupportedFormat")}});
}

namespace {

VTDocsError extractionFailure(const ZIPExtractorError& error) {
    return VTDocsError::conversionFailed(QStringLiteral("Failed to extract DOCX: ") + error.localizedDescription());
}

// Parses one optional part; a missing, damaged or malformed part counts as absent, except that a
// damaged archive entry is an extraction failure.
void parseOptionalPart(ZIPPackage& package, const QString& name, XMLEventHandler& handler) {
    if (!package.contains(name))
        return;
    std::unique_ptr<ZIPPackage::Entry> entry = package.open(name);
    XMLEvents::parse(entry.get(), handler);
    entry->throwIfFailed();
}

} // namespace

DocumentStructure DOCXConverter::convertFile(const QString& path, const ConversionOptions& options) const {
    if (QFileInfo(path).suffix().toLower() == u"doc")
        return unsupportedFormatStructure(
            QStringLiteral("DOC file format is not supported. Try converting to DOCX and try again."));
    if (!QFileInfo::exists(path))
        throw VTDocsError::fileNotFound();

    try {
        ZIPPackage package(path, m_limits);
        // Readers find the main part through the root relationships; most packages name the usual one.
        const QString documentPart = package.mainPart(QStringLiteral("word/document.xml"));
        if (!package.contains(documentPart))
            throw VTDocsError::conversionFailed(QStringLiteral("document.xml not found in DOCX package"));

        // Numbering, then styles: the body parser needs both before its first element.
        NumberingParser numbering;
        NumberingParserDelegate numberingDelegate(
            [&numbering](const QHash<QString, NumberingDefinition>& map) { numbering.numberingMap = map; });
        const QString folder = documentPart.left(documentPart.lastIndexOf(u'/') + 1);
        parseOptionalPart(package, folder + QStringLiteral("numbering.xml"), numberingDelegate);

        UniversalDOCXParserDelegate body;
        body.numberingParser = &numbering;
        body.preserveFormatting = options.preserveFormatting;
        body.headingDetectionMode = options.headingDetection;
        body.detectPageBreaks = true;

        DOCXNotesParser footnotes;
        parseOptionalPart(package, folder + QStringLiteral("footnotes.xml"), footnotes);
        body.footnotes = footnotes.notes;
        DOCXNotesParser endnotes;
        parseOptionalPart(package, folder + QStringLiteral("endnotes.xml"), endnotes);
        body.endnotes = endnotes.notes;

        StylesParserDelegate styles;
        parseOptionalPart(package, folder + QStringLiteral("styles.xml"), styles);
        body.styles = styles.styles;

        std::unique_ptr<ZIPPackage::Entry> entry = package.open(documentPart);
        const bool parsed = XMLEvents::parse(entry.get(), body);
        entry->throwIfFailed();
        if (!parsed)
            throw VTDocsError::xmlParsingError();
        return body.documentStructure;
    } catch (const ZIPExtractorError& error) {
        throw extractionFailure(error);
    }
}

QCoro::Task<DocumentStructure> DOCXConverter::convert(QUrl fileURL, ConversionOptions options) {
    QCoro::Task<DocumentStructure> work =
        offThread([this, path = fileURL.toLocalFile(), options] { return convertFile(path, options); });
    co_return co_await work;
}
