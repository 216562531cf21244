#pragma once

#include "VTDocs/XMLEvents.h"

#include <QHash>
#include <QMap>
#include <QString>

#include <functional>
#include <optional>

// Reads word/styles.xml into a map from style identifier to style name.
class StylesParserDelegate : public XMLEventHandler {
public:
    QHash<QString, QString> styles;

    void startElement(QStringView name, const QXmlStreamAttributes& attributes) override;
    void endElement(QStringView name) override;

private:
    std::optional<QString> currentStyleId;
};

struct NumberingLevel {
    int level = 0;
    QString format;
    std::optional<QString> text;
};

struct NumberingDefinition {
    QString id;
    QMap<int, NumberingLevel> levels;
};

// Answers whether a list level of word/numbering.xml is numbered.
class NumberingParser {
public:
    QHash<QString, NumberingDefinition> numberingMap;

    bool isOrderedList(const QString& numId, int level) const;
};

class NumberingParserDelegate : public XMLEventHandler {
public:
    using Completion = std::function<void(const QHash<QString, NumberingDefinition>&)>;
    explicit NumberingParserDelegate(Completion completion) : m_completion(std::move(completion)) {}

    void startElement(QStringView name, const QXmlStreamAttributes& attributes) override;
    void endElement(QStringView name) override;

private:
    Completion m_completion;
    QHash<QString, NumberingDefinition> numberingMap;
    std::optional<QString> currentNumId;
    std::optional<QString> currentAbstractNumId;
    std::optional<int> currentLevel;
    std::optional<QString> currentFormat;
    std::optional<QString> currentLevelText;
    QHash<QString, NumberingDefinition> abstractNumberingMap;
    QHash<QString, QString> numberingIdToAbstractMap;
};
