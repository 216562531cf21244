#pragma once

#include "VTDocs/XMLEvents.h"

#include <QHash>
#include <QString>

// Reads one relationships part of an Office package (".rels"): relationship id to target.
class RelationshipParserDelegate : public XMLEventHandler {
public:
    QHash<QString, QString> relationships;
    QHash<QString, QString> types; // relationship id to its type, where given

    void startElement(QStringView name, const QXmlStreamAttributes& attributes) override {
        if (name != u"Relationship")
            return;
        const auto id = XMLEvents::attribute(attributes, QLatin1StringView("Id"));
        const auto target = XMLEvents::attribute(attributes, QLatin1StringView("Target"));
        if (!id || !target)
            return;
        relationships.insert(*id, *target);
        if (const auto type = XMLEvents::attribute(attributes, QLatin1StringView("Type")))
            types.insert(*id, *type);
    }
    void endElement(QStringView) override {}
};
