#include "focus/PasteboardContent.h"

#include "common/TextHelpers.h"
#include "focus/ImageLoader.h"

#include "VTDocs/OffThread.h"

#include "platform/Console.h"
#include "platform/Pasteboard.h"

#include "Rendak/Rendak.h"

#include <QFileInfo>
#include <QImageReader>
#include <QStringDecoder>
#include <QUrl>

namespace {

using focustext::firstUri;
using focustext::graphemeCount;

const QString textType = QStringLiteral("text/plain");
const QString htmlType = QStringLiteral("text/html");
const QString uriListType = QStringLiteral("text/uri-list");

QString decodeHtml(const QByteArray& data) {
    // The byte order mark picks the byte order and is no part of the text.
    QString html = data.startsWith("\xff\xfe") || data.startsWith("\xfe\xff")
                       ? QString(QStringDecoder(QStringDecoder::Utf16).decode(data))
                       : QString::fromUtf8(data);
    // Some owners end the HTML with a NUL, which Markdown turns into a replacement character.
    html.remove(QChar(0));
    return html;
}

// Whether the Markdown made from the HTML still says everything the plain text says: each of the
// plain text's characters, white space aside, in its order. A converter that drops what it does
// not know ("<!-- raw HTML omitted -->"), or Markdown that reads an asterisk or an ampersand as
// markup, loses some.
bool saysAllOf(const QString& md, const QString& plain) {
    static const QString omitted = QStringLiteral("raw HTML omitted");
    if (md.contains(omitted) && !plain.contains(omitted))
        return false;
    QString words;
    try {
        words = Rendak::PlainText(md).convert();
    } catch (const Rendak::RendakError&) {
        return false;
    }
    qsizetype at = 0;
    for (const QChar c : plain) {
        if (c.isSpace())
            continue;
        while (at < words.size() && words[at] != c)
            ++at;
        if (at == words.size())
            return false;
        ++at;
    }
    return true;
}

std::optional<QImage> imageFromFile(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > ImageLoader::maxBytes)
        return std::nullopt;
    QImageReader reader(path);
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image;
}

std::optional<QImage> imageFromData(const QByteArray& data) {
    if (data.isEmpty())
        return std::nullopt;
    QImage image = QImage::fromData(data);
    if (image.isNull())
        return std::nullopt;
    return image;
}

// What the pasteboard held for its text, copied on the GUI thread so the conversion can run on
// the thread pool.
struct PasteboardText {
    std::optional<QString> plain;
    std::optional<QByteArray> html;
    std::optional<QByteArray> rtf;
};

std::optional<QString> convertPasteboardText(const PasteboardText& held) {
    if (held.html) {
        QString md;
        try {
            md = Rendak::Markdown(decodeHtml(*held.html)).convert();
        } catch (const Rendak::RendakError&) {
            return held.plain;
        }
        if (!held.plain)
            return md.isEmpty() ? std::nullopt : std::optional<QString>(md);
        // The richer text only when it loses nothing of the plain one.
        return graphemeCount(md) > graphemeCount(*held.plain) && saysAllOf(md, *held.plain) ? md : *held.plain;
    }
    if (held.rtf) {
        try {
            return Rendak::Markdown(Rendak::rtfToHtml(*held.rtf)).convert();
        } catch (const Rendak::RendakError&) {
            return held.plain;
        }
    }
    return held.plain;
}
} // namespace

namespace PasteboardContent {

QCoro::Task<std::optional<QString>> readText(Pasteboard& pasteboard) {
    PasteboardText held;
    if (pasteboard.hasType(textType))
        held.plain = pasteboard.string();
    if (pasteboard.hasType(htmlType)) {
        held.html = pasteboard.data(htmlType);
    } else {
        for (const QString& rtfType : {QStringLiteral("text/rtf"), QStringLiteral("application/rtf")}) {
            if (pasteboard.hasType(rtfType)) {
                held.rtf = pasteboard.data(rtfType);
                break;
            }
        }
    }
    if (!held.html && !held.rtf)
        co_return held.plain;
    // A large or deeply nested page takes a while to convert: the GUI thread does not wait on it.
    const auto converting = offThread([held = std::move(held)] { return convertPasteboardText(held); });
    co_return co_await converting;
}

QCoro::Task<std::optional<QImage>> readImage(Pasteboard& pasteboard) {
    const QImage direct = pasteboard.image();
    if (!direct.isNull())
        co_return direct;
    if (pasteboard.hasType(uriListType)) {
        const QUrl url(firstUri(pasteboard.data(uriListType)));
        if (url.isLocalFile()) {
            if (auto image = imageFromFile(url.toLocalFile()))
                co_return image;
        }
    }
    for (const QString& type : {QStringLiteral("image/tiff"), QStringLiteral("image/png")}) {
        if (pasteboard.hasType(type)) {
            if (auto image = imageFromData(pasteboard.data(type)))
                co_return image;
        }
    }
    const auto finding = imageFromHtml(pasteboard);
    co_return co_await finding;
}

QCoro::Task<std::optional<QImage>> imageFromHtml(Pasteboard& pasteboard) {
    if (!pasteboard.hasType(htmlType))
        co_return std::nullopt;
    // Parsed on the thread pool: a large page takes a while to read, even in linear time.
    const auto finding = offThread([html = pasteboard.data(htmlType)]() -> std::optional<QString> {
        try {
            return Rendak::firstImageSource(decodeHtml(html));
        } catch (const Rendak::RendakError&) {
            return std::nullopt;
        }
    });
    const std::optional<QString> found = co_await finding;
    if (!found)
        co_return std::nullopt;
    const QString& src = *found;
    if (src.startsWith(QLatin1String("data:image"))) {
        const QStringList parts = src.split(QLatin1Char(','));
        if (parts.size() < 2) {
            Console::line(QStringLiteral("Failed to decode base64 data"));
            co_return std::nullopt;
        }
        const auto decoded =
            QByteArray::fromBase64Encoding(parts[1].trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) {
            Console::line(QStringLiteral("Failed to decode base64 data"));
            co_return std::nullopt;
        }
        co_return imageFromData(*decoded);
    }
    const QUrl url(src, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        co_return std::nullopt;
    if (url.isLocalFile())
        co_return imageFromFile(url.toLocalFile());
    const auto loading = ImageLoader::load(url);
    const std::optional<QByteArray> bytes = co_await loading;
    if (!bytes)
        co_return std::nullopt;
    co_return imageFromData(*bytes);
}

} // namespace PasteboardContent
