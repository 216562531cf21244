#pragma once

#include "VTDocs/DocumentStructure.h"
#include "VTDocs/XMLEvents.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// Turns one slide part into paragraphs, title headings, bullet lists, tables and pictures.
class SlideParserDelegate : public XMLEventHandler {
public:
    using Element = DocumentStructure::Element;

    QList<Element> elements;
    int slideNumber = 0;
    QHash<QString, QString> mediaMap;
    bool preserveFormatting = true;
    bool skipImages = false;

    void startElement(QStringView name, const QXmlStreamAttributes& attributes) override;
    void endElement(QStringView name) override;
    void characters(QStringView text) override;

private:
    bool inCell() const { return inTable && currentTableCell.has_value(); }
    void appendText(const QString& text);

    QString currentTextContent;
    bool inTextContent = false;
    bool isBold = false;
    bool isItalic = false;
    bool isTitle = false;
    bool shapeIsTitle = false; // the shape's placeholder is a title
    QString paragraphBuffer;
    int listLevel = 0;
    bool isListItem = false;
    bool inTable = false;
    std::optional<Element> currentTable;
    std::optional<Element> currentTableRow;
    std::optional<Element> currentTableCell;
    QList<Element> tableRows;
    QList<Element> tableCells;
    QString cellContent;
    bool cellParagraphEnded = false; // the next text of the cell starts a new line
};
