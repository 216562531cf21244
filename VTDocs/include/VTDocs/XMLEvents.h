#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringView>
#include <QXmlStreamAttributes>

#include <optional>

// Receives the events of one event-driven parse. Element and attribute names are qualified names
// ("w:p", "r:embed"); those of the package formats' own namespaces carry the prefix their
// applications write, whatever prefix the file binds to that namespace (XMLEvents.cpp lists them).
class XMLEventHandler {
public:
    virtual ~XMLEventHandler() = default;
    virtual void startElement(QStringView name, const QXmlStreamAttributes& attributes) = 0;
    virtual void endElement(QStringView name) = 0;
    virtual void characters(QStringView) {}
    virtual void endDocument() {}
};

namespace XMLEvents {

// Runs the parse; false when the XML is not well formed. A document that declares a DTD is refused
// as malformed: entity declarations can blow a small part up to gigabytes of text.
bool parse(QIODevice* device, XMLEventHandler& handler);
bool parse(const QByteArray& bytes, XMLEventHandler& handler);

// The attribute's value, or nothing when the element does not carry it.
std::optional<QString> attribute(const QXmlStreamAttributes& attributes, QLatin1StringView name);
// A decimal integer with an optional sign, nothing else.
std::optional<qint64> decimalInteger(const QString& text);

} // namespace XMLEvents
