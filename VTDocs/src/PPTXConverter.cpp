#include "VTDocs/PPTXConverter.h"

#include "VTDocs/DOCXConverter.h"
#include "VTDocs/OffThread.h"
#include "VTDocs/RelationshipParserDelegate.h"
#include "VTDocs/SlideParserDelegate.h"
#include "VTDocs/VTDocsError.h"
#include "VTDocs/ZIPPackage.h"
#include "WorkerThreads.h"

#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <exception>
#include <vector>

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

// A part read from the package and what its parse made of it.
template <typename Result> struct PartWork {
    qsizetype index = 0; // in the list of parts
    QByteArray xml;
    Result result{};
    std::exception_ptr error;
};

// Parts read before their XML is parsed: at most this many bytes or parts at once.
constexpr qint64 batchBytes = 4 << 20;
constexpr size_t batchParts = 256;

// Reads the parts in turn from the package (one reader, this thread) and parses them on `parsers`
// threads of this conversion's own, a batch at a time, while the next batch is read: parsing is
// most of the work of a deck of many slides. `take` gets each part's result in order, or the error its parse threw is
// thrown. Reading stops at the first part that cannot be read: the parts before it are taken first,
// then its error is thrown, as reading and parsing them one after another would.
template <typename Result, typename Parse, typename Take>
void parseParts(ZIPPackage& package, int parsers, const QStringList& names, Parse parse, Take take) {
    qsizetype next = 0;
    std::exception_ptr readError;
    const auto readBatch = [&package, &names, &next, &readError] {
        std::vector<PartWork<Result>> batch;
        qint64 bytes = 0;
        try {
            while (!readError && next < names.size() && batch.size() < batchParts && bytes < batchBytes) {
                QByteArray xml = package.read(names[next]);
                bytes += xml.size();
                PartWork<Result>& work = batch.emplace_back();
                work.index = next++;
                work.xml = std::move(xml);
            }
        } catch (...) {
            readError = std::current_exception();
        }
        return batch;
    };
    const auto parseOne = [&parse](PartWork<Result>& work) {
        try {
            work.result = parse(work.xml, work.index);
        } catch (...) {
            work.error = std::current_exception();
        }
        work.xml = QByteArray();
    };
    std::vector<PartWork<Result>> batch = readBatch();
    while (!batch.empty()) {
        std::exception_ptr batchReadError = readError; // the error that ended this batch, if any
        // Each parser takes the batch's next part until none is left; nothing read throws, so the
        // batch stays while they parse it.
        std::atomic<size_t> taken{0};
        std::vector<PartWork<Result>> following;
        WorkerThreads::runBeside(
            std::min(size_t(parsers), batch.size()),
            [&](size_t) {
                for (size_t i = taken++; i < batch.size(); i = taken++)
                    parseOne(batch[i]);
            },
            [&] { following = readBatch(); });
        for (PartWork<Result>& work : batch) {
            if (work.error)
                std::rethrow_exception(work.error);
            take(work.index, work.result);
        }
        if (batchReadError)
            std::rethrow_exception(batchReadError);
        batch = std::move(following);
    }
    if (readError)
        std::rethrow_exception(readError);
}

QHash<QString, QString> buildMediaMap(ZIPPackage& package, int parsers) {
    QStringList parts;
    for (const QString& name : filesIn(package, relationshipsFolder)) {
        const QString suffix = QFileInfo(name).suffix().toLower();
        if (suffix == u"xml" || suffix == u"rels")
            parts.append(relationshipsFolder + name);
    }
    QHash<QString, QString> map;
    using Relationships = QHash<QString, QString>;
    parseParts<Relationships>(
        package, parsers, parts,
        [](const QByteArray& xml, qsizetype) {
            // What was read before a syntax error counts.
            RelationshipParserDelegate relationships;
            XMLEvents::parse(xml, relationships);
            return relationships.relationships;
        },
        [&map](qsizetype, const Relationships& relationships) {
            for (auto it = relationships.constBegin(); it != relationships.constEnd(); ++it) {
                if (it.value().contains(QLatin1StringView("/media/")))
                    map.insert(it.key(), it.value().mid(it.value().lastIndexOf(u'/') + 1));
            }
        });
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

        // Each name with its number, found once rather than at every comparison of the sort.
        std::vector<std::pair<qint64, QString>> numbered;
        for (const QString& name : filesIn(package, slidesFolder)) {
            if (QFileInfo(name).suffix().toLower() == u"xml" && name.startsWith(QLatin1StringView("slide")))
                numbered.emplace_back(slideNumber(name), name);
        }
        std::stable_sort(numbered.begin(), numbered.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        QStringList slides;
        slides.reserve(qsizetype(numbered.size()));
        for (auto& entry : numbered)
            slides.append(std::move(entry.second));

        // Threads of this conversion's own: on the shared pool, whose threads may all be waiting as
        // this one does (several conversions at once), the parse would wait for ever; and a pool
        // loses the work of a thread it cannot start, waiting for it for ever as well.
        const int parsers = std::max(1, QThread::idealThreadCount() - 1); // this thread reads
        QHash<QString, QString> mediaMap = buildMediaMap(package, parsers);
        for (auto it = mediaMap.begin(); it != mediaMap.end();) {
            if (package.contains(mediaFolder + it.value()))
                ++it;
            else
                it = mediaMap.erase(it);
        }

        QStringList parts;
        for (const QString& name : std::as_const(slides))
            parts.append(slidesFolder + name);
        QList<DocumentStructure::Element> elements;
        using Elements = QList<DocumentStructure::Element>;
        parseParts<Elements>(
            package, parsers, parts,
            [&media = std::as_const(mediaMap), &options, this](const QByteArray& xml, qsizetype index) {
                SlideParserDelegate slide;
                slide.slideNumber = int(index + 1);
                slide.mediaMap = media;
                slide.preserveFormatting = options.preserveFormatting;
                slide.skipImages = skipImagesForPPTX;
                if (!XMLEvents::parse(xml, slide))
                    throw VTDocsError::xmlParsingError();
                return std::move(slide.elements);
            },
            [&elements](qsizetype index, Elements& slide) {
                elements.append(slideDelimiter(int(index + 1)));
                elements.append(std::move(slide));
            });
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
