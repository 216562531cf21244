/*
 * Maps file types to and from their raw strings, and derives a type from a URL by way of its file
 * extension. Extensions match in any letter case, and whatever is not recognised becomes unknown.
 */
#include "VTDocs/FileType.h"

#include <QFileInfo>

namespace {
// Indexed by the enum's value, so the order must follow the enumerators, with unknown last:
// fromRawValue() stops its search there.
constexpr const char* rawValues[] = {"pdf",  "docx", "doc",   "pptx", "ppt", "xlsx",
                                     "xls",  "html", "image", "text", "rtf", "unknown"};
} // namespace

QString FileType::rawValue() const { return QString::fromLatin1(rawValues[m_value]); }

std::optional<FileType> FileType::fromRawValue(const QString& rawValue) {
    for (int i = 0; i <= unknown; ++i) {
        if (rawValue == QLatin1String(rawValues[i]))
            return FileType(Value(i));
    }
    return std::nullopt;
}

FileType FileType::fromExtension(const QString& extension) {
    const QString ext = extension.toLower();
    if (ext == u"pdf")
        return pdf;
    if (ext == u"docx")
        return docx;
    if (ext == u"doc")
        return doc;
    // Both extensions give pptx, whereas "doc" above keeps a type of its own.
    if (ext == u"pptx" || ext == u"ppt")
        return pptx;
    if (ext == u"xlsx" || ext == u"xls")
        return xlsx;
    if (ext == u"html" || ext == u"htm")
        return html;
    if (ext == u"jpg" || ext == u"jpeg" || ext == u"png" || ext == u"tiff" || ext == u"heic")
        return image;
    if (ext == u"txt" || ext == u"md")
        return text;
    if (ext == u"rtf" || ext == u"rtfd")
        return rtf;
    return unknown;
}

FileType FileType::from(const QUrl& url) {
    // The path's last component after its last point; a trailing slash (an "rtfd" package) is ignored.
    QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    // The size test leaves a lone "/" as it is.
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    const QString name = path.section(u'/', -1);
    const qsizetype dot = name.lastIndexOf(u'.');
    // Covers no point at all (-1) and a leading one (0): ".html" is unknown, while "a.b.PDF" gives
    // pdf.
    if (dot <= 0)
        return unknown;
    return fromExtension(name.mid(dot + 1));
}
