#include "VTDocs/PPTXConverter.h"

#include "VTDocs/DOCXConverter.h"
#include "VTDocs/OffThread.h"
#include "VTDocs/RelationshipParserDelegate.h"
#include "VTDocs/SlideParserDelegate.h"
#include "VTDocs/VTDocsError.h"
#include "VTDocs/ZIPPackage.h"

#include <QFileInfo>

#include <algorithm>

namespace {

const QString slidesFolder = QStringLiteral("ppt/slides/");
const QString relationshipsFolder = QStringLiteral("ppt/slides/_rels/");
const QString mediaFolder = QStringLiteral("ppt/media/");

// The file names directly inside a folder of the package, in stored order.
QStringList filesIn(const ZIPPackage& package, const QString& folder) {
    QStringList names;
    for (const QString& entry : package.entryNames()) {
        if (entry.startsWith(folder) && !entry.mid(folder.size()).contains(u'/'))
            names.append(entry.mid(folder.size()));
    }
    return names;
}

bool folderExists(const ZIPPackage& package, const QString& folder) {
    return std::any_of(package.entryNames().begin(), package.entryNames().end(),
                       [&folder](const QString& entry) { return entry.startsWith(folder); });
}

QHash<QString, QString> buildMediaMap(ZIPPackage& package) {
    QHash<QString, QString> map;
    for (const QString& name : filesIn(package, relationshipsFolder)) {
        const QString suffix = QFileInfo(name).suffix().toLower();
        if (suffix != u"xml" && suffix != u"rels")
            continue;
        // What was read before a syntax error counts.
        RelationshipParserDelegate relationships;
        std::unique_ptr<ZIPPackage::Entry> entry = package.open(relationshipsFolder + name);
        XMLEvents::parse(entry.get(), relationships);
        entry->throwIfFailed();
        for (auto it = relationships.relationships.constBegin(); it != relationships.relationships.constEnd(); ++it) {
            if (it.value().contains(QLatin1StringView("/media/")))
                map.insert(it.key(), it.value().mid(it.value().lastIndexOf(u'/') + 1));
        }
    }
    return map;
}

DocumentStructure::Element slideDelimiter(int number) {
    return DocumentStructure::Element(
        DocumentStructure::ElementType::horizontalRule(), QStringLiteral("Slide ") + QString::number(number),
        QVariantMap{{QStringLiteral("isSlideDelimiter"), true}, {QStringLiteral("slideNumber"), number}});
}

} // namespace

qint64 PPTXConverter::slideNumber(const QString& fileName) {
    QString rest = fileName;
    rest.remove(QStringLiteral("slide")).remove(QStringLiteral(".xml"));
    return XMLEvents::decimalInteger(rest).value_or(0);
}

DocumentStructure PPTXConverter::convertFile(const QString& path, const ConversionOptions& options) const {
    if (QFileInfo(path).suffix().toLower() == u"ppt")
        return unsupportedFormatStructure(
            QStringLiteral("PPT file format is not supported. Try converting to PPTX and try again."));
    if (!QFileInfo::exists(path))
        throw VTDocsError::fileNotFound();

    try {
        ZIPPackage package(path, m_limits);
        if (!package.unsafeEntryNames().isEmpty())
            throw ZIPExtractorError::extractionFailed(
                QStringLiteral("entry \"%1\" would be written outside the destination folder")
                    .arg(package.unsafeEntryNames().first()));
        if (!folderExists(package, slidesFolder))
            throw VTDocsError::conversionFailed(QStringLiteral("No slides directory found in PPTX package"));

        QStringList slides;
        for (const QString& name : filesIn(package, slidesFolder)) {
            if (QFileInfo(name).suffix().toLower() == u"xml" && name.startsWith(QLatin1StringView("slide")))
                slides.append(name);
        }
        std::stable_sort(slides.begin(), slides.end(),
                         [](const QString& a, const QString& b) { return slideNumber(a) < slideNumber(b); });

        QHash<QString, QString> mediaMap = buildMediaMap(package);
        for (auto it = mediaMap.begin(); it != mediaMap.end();) {
            if (package.contains(mediaFolder + it.value()))
                ++it;
            else
                it = mediaMap.erase(it);
        }

        QList<DocumentStructure::Element> elements;
        for (qsizetype i = 0; i < slides.size(); ++i) {
            const int number = int(i + 1);
            elements.append(slideDelimiter(number));
            SlideParserDelegate slide;
            slide.slideNumber = number;
            slide.mediaMap = mediaMap;
            slide.preserveFormatting = options.preserveFormatting;
            slide.skipImages = skipImagesForPPTX;
            std::unique_ptr<ZIPPackage::Entry> entry = package.open(slidesFolder + slides[i]);
            const bool parsed = XMLEvents::parse(entry.get(), slide);
            entry->throwIfFailed();
            if (!parsed)
                throw VTDocsError::xmlParsingError();
            elements.append(slide.elements);
        }
        return DocumentStructure(elements, QVariantMap{{QStringLiteral("documentType"), QStringLiteral("pptx")},
                                                       {QStringLiteral("slideCount"), int(slides.size())}});
    } catch (const ZIPExtractorError& error) {
        throw VTDocsError::conversionFailed(QStringLiteral("Failed to extract PPTX: ") + error.localizedDescription());
    }
}

QCoro::Task<DocumentStructure> PPTXConverter::convert(QUrl fileURL, ConversionOptions options) {
    QCoro::Task<DocumentStructure> work =
        offThread([this, path = fileURL.toLocalFile(), options] { return convertFile(path, options); });
    co_return co_await work;
}
