#include "VTDocs/XMLEvents.h"

#include <QXmlStreamReader>

namespace {

bool run(QXmlStreamReader& reader, XMLEventHandler& handler) {
    reader.setNamespaceProcessing(false);
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            handler.startElement(reader.qualifiedName(), reader.attributes());
            break;
        case QXmlStreamReader::EndElement:
            handler.endElement(reader.qualifiedName());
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
