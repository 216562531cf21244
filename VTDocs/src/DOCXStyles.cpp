#include "VTDocs/DOCXStyles.h"

using XMLEvents::attribute;

void StylesParserDelegate::startElement(QStringView name, const QXmlStreamAttributes& attributes) {
    if (name == u"w:style") {
        if (auto id = attribute(attributes, QLatin1StringView("w:styleId")))
            currentStyleId = *id;
    } else if (name == u"w:name") {
        const auto value = attribute(attributes, QLatin1StringView("w:val"));
        if (value && currentStyleId)
            styles.insert(*currentStyleId, *value);
    }
}

void StylesParserDelegate::endElement(QStringView name) {
    if (name == u"w:style")
        currentStyleId.reset();
}

bool NumberingParser::isOrderedList(const QString& numId, int level) const {
    static const QLatin1StringView orderedFormats[] = {
        QLatin1StringView("decimal"),     QLatin1StringView("decimalZero"),  QLatin1StringView("upperRoman"),
        QLatin1StringView("lowerRoman"),  QLatin1StringView("upperLetter"),  QLatin1StringView("lowerLetter"),
        QLatin1StringView("ordinal"),     QLatin1StringView("cardinalText"), QLatin1StringView("ordinalText"),
        QLatin1StringView("numberInDash")};
    const auto definition = numberingMap.constFind(numId);
    if (definition == numberingMap.constEnd())
        return false;
    const auto found = definition->levels.constFind(level);
    if (found == definition->levels.constEnd())
        return false;
    for (QLatin1StringView format : orderedFormats) {
        if (found->format.compare(format, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void NumberingParserDelegate::startElement(QStringView name, const QXmlStreamAttributes& attributes) {
    if (name == u"w:abstractNum") {
        if (auto id = attribute(attributes, QLatin1StringView("w:abstractNumId"))) {
            currentAbstractNumId = *id;
            if (!abstractNumberingMap.contains(*id))
                abstractNumberingMap.insert(*id, NumberingDefinition{*id, {}});
        }
    } else if (name == u"w:num") {
        if (auto id = attribute(attributes, QLatin1StringView("w:numId"))) {
            currentNumId = *id;
            if (!numberingMap.contains(*id))
                numberingMap.insert(*id, NumberingDefinition{*id, {}});
        }
    } else if (name == u"w:abstractNumId") {
        const auto value = attribute(attributes, QLatin1StringView("w:val"));
        if (currentNumId && value)
            numberingIdToAbstractMap.insert(*currentNumId, *value);
    } else if (name == u"w:lvl") {
        if (auto ilvl = attribute(attributes, QLatin1StringView("w:ilvl"))) {
            const auto level = XMLEvents::decimalInteger(*ilvl);
            if (level && *level >= INT_MIN && *level <= INT_MAX)
                currentLevel = int(*level);
        }
    } else if (name == u"w:numFmt") {
        if (auto value = attribute(attributes, QLatin1StringView("w:val")))
            currentFormat = *value;
    } else if (name == u"w:lvlText") {
        if (auto value = attribute(attributes, QLatin1StringView("w:val")))
            currentLevelText = *value;
    }
}

void NumberingParserDelegate::endElement(QStringView name) {
    if (name == u"w:lvl") {
        if (currentAbstractNumId && currentLevel && currentFormat) {
            auto definition = abstractNumberingMap.find(*currentAbstractNumId);
            if (definition != abstractNumberingMap.end())
                definition->levels.insert(*currentLevel,
                                          NumberingLevel{*currentLevel, *currentFormat, currentLevelText});
        }
        currentLevel.reset();
        currentFormat.reset();
        currentLevelText.reset();
    } else if (name == u"w:abstractNum") {
        currentAbstractNumId.reset();
    } else if (name == u"w:num") {
        currentNumId.reset();
    } else if (name == u"w:numbering") {
        for (auto it = numberingIdToAbstractMap.constBegin(); it != numberingIdToAbstractMap.constEnd(); ++it) {
            const auto abstract = abstractNumberingMap.constFind(it.value());
            auto numbering = numberingMap.find(it.key());
            if (abstract != abstractNumberingMap.constEnd() && numbering != numberingMap.end())
                *numbering = NumberingDefinition{it.key(), abstract->levels};
        }
        if (m_completion)
            m_completion(numberingMap);
    }
}
