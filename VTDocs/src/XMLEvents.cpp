#include "VTDocs/XMLEvents.h"

#include <QXmlStreamReader>

namespace {

// The namespaces the package readers know, with the prefix their handlers match (the one the
// writing applications use; none for the parts whose namespace is the default one), in both the
// transitional and the strict spelling.
struct KnownNamespace {
    QStringView uri;
    QStringView prefix;
};
constexpr KnownNamespace knownNamespaces[] = {
    {u"http://schemas.openxmlformats.org/wordprocessingml/2006/main", u"w"},
    {u"http://purl.oclc.org/ooxml/wordprocessingml/main", u"w"},
    {u"http://schemas.openxmlformats.org/spreadsheetml/2006/main", u""},
    {u"http://purl.oclc.org/ooxml/spreadsheetml/main", u""},
    {u"http://schemas.openxmlformats.org/presentationml/2006/main", u"p"},
    {u"http://purl.oclc.org/ooxml/presentationml/main", u"p"},
    {u"http://schemas.openxmlformats.org/drawingml/2006/main", u"a"},
    {u"http://purl.oclc.org/ooxml/drawingml/main", u"a"},
    {u"http://schemas.openxmlformats.org/officeDocument/2006/relationships", u"r"},
    {u"http://purl.oclc.org/ooxml/officeDocument/relationships", u"r"},
    {u"http://schemas.openxmlformats.org/markup-compatibility/2006", u"mc"},
    {u"http://schemas.openxmlformats.org/package/2006/relationships", u""},
    {u"http://schemas.openxmlformats.org/package/2006/content-types", u""},
};

// Names by namespace and local name: an element or attribute of a known namespace gets that
// namespace's prefix whatever prefix the file gave it ("s:workbook", "ns0:Relationship"); names of
// other namespaces, or of none, stay as written.
class Names {
public:
    // The name to hand on; `storage` holds it when it is not the written one.
    QStringView name(QStringView uri, QStringView prefix, QStringView local, QStringView qualified, QString& storage) {
        const std::optional<QStringView> known = knownPrefix(uri);
        if (!known || prefix == *known)
            return qualified;
        storage = known->toString();
        if (!storage.isEmpty())
            storage += u':';
        storage += local;
        return storage;
    }

    // The attributes with their names made so, rebuilt only when one of them changes.
    const QXmlStreamAttributes& attributes(const QXmlStreamAttributes& written, QXmlStreamAttributes& storage) {
        bool same = true;
        for (const QXmlStreamAttribute& attribute : written) {
            if (attribute.namespaceUri().isEmpty())
                continue;
            const std::optional<QStringView> known = knownPrefix(attribute.namespaceUri());
            if (known && attribute.prefix() != *known) {
                same = false;
                break;
            }
        }
        if (same)
            return written;
        storage.clear();
        QString renamed;
        for (const QXmlStreamAttribute& attribute : written) {
            const QStringView name = attribute.namespaceUri().isEmpty()
                                         ? attribute.qualifiedName()
                                         : this->name(attribute.namespaceUri(), attribute.prefix(), attribute.name(),
                                                      attribute.qualifiedName(), renamed);
            storage.append(name.toString(), attribute.value().toString());
        }
        return storage;
    }

private:
    std::optional<QStringView> knownPrefix(QStringView uri) {
        if (uri.isEmpty())
            return std::nullopt;
        // Most elements of a part share one namespace.
        if (uri == m_lastURI)
            return m_lastPrefix;
        m_lastURI = uri.toString();
        m_lastPrefix = std::nullopt;
        for (const KnownNamespace& known : knownNamespaces) {
            if (uri == known.uri) {
                m_lastPrefix = known.prefix;
                break;
            }
        }
        return m_lastPrefix;
    }

    QString m_lastURI;
    std::optional<QStringView> m_lastPrefix;
};

bool run(QXmlStreamReader& reader, XMLEventHandler& handler) {
    reader.setNamespaceProcessing(true);
    Names names;
    QString renamed;
    QXmlStreamAttributes attributes;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            const QStringView name =
                names.name(reader.namespaceUri(), reader.prefix(), reader.name(), reader.qualifiedName(), renamed);
            const QXmlStreamAttributes written = reader.attributes();
            handler.startElement(name, names.attributes(written, attributes));
            break;
        }
        case QXmlStreamReader::EndElement:
            handler.endElement(
                names.name(reader.namespaceUri(), reader.prefix(), reader.name(), reader.qualifiedName(), renamed));
            break;
        case QXmlStreamReader::Characters:
            handler.characters(reader.text());
            break;
        case QXmlStreamReader::DTD:
            return false;
        case QXmlStreamReader::EndDocument:
            handler.endDocument();
            break;
        default:
            break;
        }
    }
    return !reader.hasError();
}

} // namespace

namespace XMLEvents {

bool parse(QIODevice* device, XMLEventHandler& handler) {
    QXmlStreamReader reader(device);
    return run(reader, handler);
}

bool parse(const QByteArray& bytes, XMLEventHandler& handler) {
    QXmlStreamReader reader(bytes);
    return run(reader, handler);
}

std::optional<QString> attribute(const QXmlStreamAttributes& attributes, QLatin1StringView name) {
    for (const QXmlStreamAttribute& attribute : attributes) {
        if (attribute.qualifiedName() == name)
            return attribute.value().toString();
    }
    return std::nullopt;
}

std::optional<qint64> decimalInteger(const QString& text) {
    qsizetype i = 0;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    if (i == text.size())
        return std::nullopt;
    for (qsizetype j = i; j < text.size(); ++j) {
        if (text[j] < u'0' || text[j] > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace XMLEvents
