#include "VTDocs/HTMLConverter.h"

#include "VTDocs/FileLimits.h"
#include "VTDocs/HTMLToMarkdownConverter.h"
#include "VTDocs/OffThread.h"
#include "VTDocs/TextDecoding.h"
#include "VTDocs/VTDocsError.h"
#include "VTDocs/html/HTMLDocument.h"
#include "VTDocs/html/HTMLText.h"

#include <QRegularExpression>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// A charset declared in the first bytes, as a meta element or an XML declaration gives it.
std::optional<QByteArray> declaredCharset(const QByteArray& bytes) {
    static const QRegularExpression pattern(
        QStringLiteral(R"((?:<meta[^>]*charset\s*=\s*["']?|<\?xml[^>]*encoding\s*=\s*["'])([A-Za-z0-9._:-]+))"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(bytes.left(4096)));
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toLatin1();
}

} // namespace

namespace {

// A byte-order mark of UTF-16 or UTF-32 little-endian, whose text holds NUL bytes.
bool markedWide(const QByteArray& bytes) {
    return bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF");
}

} // namespace

QString HTMLConverter::decodeFile(const QByteArray& bytes) {
    if (bytes.startsWith("\xEF\xBB\xBF") || markedWide(bytes)) {
        if (auto text = TextDecoding::utf8(bytes))
            return *text;
        if (auto text = TextDecoding::utf32(bytes))
            return *text;
        if (auto text = TextDecoding::utf16(bytes))
            return *text;
    }
    if (auto text = TextDecoding::utf8(bytes))
        return *text;
    if (const auto charset = declaredCharset(bytes)) {
        if (auto text = TextDecoding::codePage(bytes, *charset))
            return *text;
    }
    if (auto text = TextDecoding::windows1252(bytes))
        return *text;
    return TextDecoding::latin1(bytes);
}

namespace {

// Into metadata, so that what was collected stands when a step fails: from the page's title and
// meta elements.
void collectMetadata(const QList<HTMLNode*>& titles, const QList<HTMLNode*>& metas, QVariantMap& metadata) {
    if (!titles.isEmpty())
        metadata.insert(QStringLiteral("title"), HTMLText::elementText(titles.first()));
    for (const HTMLNode* meta : metas) {
        const QString name = meta->attribute(QStringLiteral("name"));
        const QString content = meta->attribute(QStringLiteral("content"));
        if (!name.isEmpty() && !content.isEmpty())
            metadata.insert(name, content);
    }
}

void collectMetadata(const HTMLDocument& document, QVariantMap& metadata) {
    const QList<HTMLNode*> titles = document.select(QStringLiteral("title"));
    collectMetadata(titles, document.select(QStringLiteral("meta")), metadata);
}

struct ParsedPage {
    QVariantMap metadata;
    HTMLDocument document;
    QList<HTMLNode*> content;
};

// With our own extractor, the page is parsed once: metadata, main content and Markdown all come
// from that tree (a large page took three parses and twice its size again in written-out markup).
// The page's bytes are given up once the tree stands, and kept when the separate steps have to run.
std::optional<ParsedPage> parsedPage(QByteArray& utf8) {
    try {
        HTMLDocument document = HTMLDocument::parseUTF8(utf8);
        // One walk of the whole tree finds what the metadata and the cut need (each took one).
        const std::vector<QList<HTMLNode*>> found =
            HTMLDocument::selectEach(document.root(), {QStringLiteral("title"), QStringLiteral("meta"),
                                                       QString::fromLatin1(HTMLProcessor::removalSelector)});
        QVariantMap metadata;
        collectMetadata(found[0], found[1], metadata);
        std::optional<QList<HTMLNode*>> content = HTMLProcessor::mainContent(document, found[2]);
        if (content) {
            utf8 = QByteArray();
            return ParsedPage{std::move(metadata), std::move(document), std::move(*content)};
        }
    } catch (const std::exception&) {
        // the separate steps decide what such a page gives
    }
    return std::nullopt;
}

// From this size on, the tree's memory goes back to the system once the Markdown is made: it is
// many small blocks that the allocator keeps, and the Markdown's copies come from new memory.
constexpr qsizetype largePage = 8 << 20;

void returnFreedMemory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

bool parsesOnce(const HTMLExtractor& extractor) {
    return dynamic_cast<const HTMLProcessor*>(&extractor) != nullptr;
}

// Taken from bytes that are strict UTF-8: what the parser is given, the bytes of their text (a
// leading byte-order mark left out as the decoder leaves it out), without making that text.
// Nothing, and the bytes left, for other encodings.
std::optional<QByteArray> takeStrictUTF8(QByteArray& bytes) {
    if (!QByteArrayView(bytes).isValidUtf8())
        return std::nullopt;
    QByteArray utf8 = std::move(bytes);
    bytes = QByteArray();
    if (utf8.startsWith("\xEF\xBB\xBF"))
        utf8.remove(0, 3);
    return utf8;
}

} // namespace

QVariantMap HTMLConverter::extractMetadata(const QString& html) {
    QVariantMap metadata;
    try {
        collectMetadata(HTMLDocument::parse(html), metadata);
    } catch (const std::exception&) {
        // What was collected stands.
    }
    return metadata;
}

DocumentStructure HTMLConverter::convertHTML(const QString& html) const {
    return convertHTML(QString(html));
}

DocumentStructure HTMLConverter::convertHTML(QString&& html) const {
    if (!parsesOnce(*extractor))
        return convertInSteps(html);
    QByteArray utf8 = html.toUtf8();
    html = QString();
    return convertUTF8(std::move(utf8));
}

DocumentStructure HTMLConverter::convertUTF8(QByteArray&& utf8) const {
    if (!parsesOnce(*extractor))
        return convertInSteps(QString::fromUtf8(utf8));
    try {
        const bool large = utf8.size() >= largePage;
        if (std::optional<ParsedPage> page = parsedPage(utf8)) {
            QVariantMap metadata = std::move(page->metadata);
            QStringList pieces = HTMLToMarkdownConverter::convertInPieces(page->content, &page->document);
            page.reset();
            if (large)
                returnFreedMemory();
            const QString markdown = HTMLToMarkdownConverter::joined(std::move(pieces));
            return DocumentStructure(
                {DocumentStructure::Element(DocumentStructure::ElementType::paragraph(), markdown)},
                std::move(metadata));
        }
    } catch (const HTMLToMarkdownConverterError&) {
        throw VTDocsError::conversionError(std::current_exception());
    } catch (const std::exception& error) {
        throw VTDocsError::conversionFailed(QStringLiteral("HTML processing failed: ") + describeError(error));
    }
    QString html = QString::fromUtf8(utf8);
    utf8 = QByteArray();
    return convertInSteps(html);
}

// One parse at a time: each is freed before the next begins.
DocumentStructure HTMLConverter::convertInSteps(const QString& html) const {
    try {
        const QString main = extractor->extractMainContent(html);
        QVariantMap metadata = extractMetadata(html);
        const QString markdown = HTMLToMarkdownConverter::convert(main);
        return DocumentStructure({DocumentStructure::Element(DocumentStructure::ElementType::paragraph(), markdown)},
                                 std::move(metadata));
    } catch (const HTMLProcessorError&) {
        throw VTDocsError::processingError(std::current_exception());
    } catch (const HTMLToMarkdownConverterError&) {
        throw VTDocsError::conversionError(std::current_exception());
    } catch (const std::exception& error) {
        throw VTDocsError::conversionFailed(QStringLiteral("HTML processing failed: ") + describeError(error));
    }
}

QCoro::Task<DocumentStructure> HTMLConverter::convert(QUrl fileURL, ConversionOptions) {
    QCoro::Task<DocumentStructure> work = offThread([this, path = fileURL.toLocalFile()] {
        QString why;
        std::optional<QByteArray> read =
            FileLimits::read(path, FileLimits::textBytes, QStringLiteral("HTML file"), &why);
        if (!read)
            throw VTDocsError::conversionFailed(QStringLiteral("Failed to read HTML file: ") + why);
        QByteArray bytes = std::move(*read);
        read.reset();
        // A page in UTF-16 without its mark: told by its NULs, before UTF-8 (which its ASCII is).
        const bool nuls = !markedWide(bytes) && TextDecoding::holdsNULs(bytes);
        if (nuls) {
            if (std::optional<QString> html = TextDecoding::utf16WithoutMark(bytes)) {
                bytes = QByteArray();
                return convertHTML(std::move(*html));
            }
        }
        if (std::optional<QByteArray> utf8 = takeStrictUTF8(bytes))
            return convertUTF8(std::move(*utf8));
        // Not text at all (a program, random bytes), which a single-byte code page would read as
        // pages of garbage.
        if (nuls)
            throw VTDocsError::conversionFailed(QStringLiteral("Could not decode HTML data as UTF-8"));
        QString html = decodeFile(bytes);
        bytes = QByteArray(); // the file's bytes are not needed beside their text
        return convertHTML(std::move(html));
    });
    co_return co_await work;
}

QCoro::Task<DocumentStructure> HTMLConverter::convert(QByteArray data, FileType, ConversionOptions) {
    QCoro::Task<DocumentStructure> work = offThread([this, data] {
        QByteArray bytes = data;
        std::optional<QByteArray> utf8 = takeStrictUTF8(bytes);
        if (!utf8)
            throw VTDocsError::conversionFailed(QStringLiteral("Could not decode HTML data as UTF-8"));
        return convertUTF8(std::move(*utf8));
    });
    co_return co_await work;
}
