/*
 * Turns the XML events of one slide into a flat list of document elements: headings, paragraphs,
 * lists, images and tables. The caller sets slideNumber, mediaMap and the two options before the
 * parse and takes elements after it. Start tags set flags and open buffers; end tags use them up,
 * so the text of a run passes from currentTextContent through appendText into the open cell or the
 * paragraph. Tables are built from the inside out, cells into rows and rows into the table, which
 * joins elements only when it closes.
 */
#include "VTDocs/SlideParserDelegate.h"

#include "VTDocs/TextTrimming.h"

using XMLEvents::attribute;
using ElementType = DocumentStructure::ElementType;

namespace {

bool isOn(const std::optional<QString>& value) {
    return value && (*value == u"1" || *value == u"true");
}

std::optional<int> integerAttribute(const QXmlStreamAttributes& attributes, const char* name) {
    const auto value = attribute(attributes, QLatin1StringView(name));
    const auto number = value ? XMLEvents::decimalInteger(*value) : std::nullopt;
    // The bounds keep the narrowing to int, and the 1 later added to a list level, from
    // overflowing. A value outside them counts as absent.
    if (!number || *number < -1000000 || *number > 1000000)
        return std::nullopt;
    return int(*number);
}

} // namespace

void SlideParserDelegate::appendText(const QString& text) {
    if (inCell()) {
        // The cell's paragraphs and line breaks stay apart ("Total" and "42" are not "Total42").
        if (cellParagraphEnded && !TextTrimming::trimmed(cellContent).isEmpty() && !text.isEmpty())
            cellContent += u'\n';
        cellParagraphEnded = false;
        cellContent += text;
    } else {
        paragraphBuffer += text;
    }
}

void SlideParserDelegate::startElement(QStringView name, const QXmlStreamAttributes& attributes) {
    if (name == u"a:t") {
        inTextContent = true;
        // The parser may deliver one text in several pieces, so characters collects them here
        // until the end tag.
        currentTextContent.clear();
    } else if (name == u"a:p") {
        paragraphBuffer.clear();
        // Each paragraph starts from its shape's kind, so every paragraph of a title shape becomes
        // a heading of its own.
        isTitle = shapeIsTitle;
        isListItem = false;
        listLevel = 0;
    } else if (name == u"a:r") {
        // Cleared for each run, or a run without properties would take on the bold or italic of
        // the one before it.
        isBold = false;
        isItalic = false;
    } else if (name == u"a:rPr") {
        isBold = isOn(attribute(attributes, QLatin1StringView("b")));
        isItalic = isOn(attribute(attributes, QLatin1StringView("i")));
    } else if (name == u"a:b") {
        isBold = true;
    } else if (name == u"a:i") {
        isItalic = true;
    } else if (name == u"a:pPr" || name == u"a:lvl") {
        // The level is stored one higher than in the file: lvl="1" gives listLevel 2. Without the
        // attribute it stays at the 0 set when the paragraph began.
        if (const auto level = integerAttribute(attributes, "lvl"))
            listLevel = *level + 1;
    } else if (name == u"p:sp") {
        shapeIsTitle = false;
    } else if (name == u"p:ph") {
        const auto type = attribute(attributes, QLatin1StringView("type"));
        // The placeholder stands in the shape's properties, ahead of its text, so the flag is set
        // before the first paragraph copies it.
        shapeIsTitle = type && (*type == u"title" || *type == u"ctrTitle");
    } else if (name == u"p:title") {
        isTitle = true;
    } else if (name == u"a:buChar" || name == u"a:buAutoNum") {
        isListItem = true;
    } else if (name == u"a:br") {
        appendText(QStringLiteral("\n"));
    } else if (name == u"a:blip") {
        const auto embed = attribute(attributes, QLatin1StringView("r:embed"));
        // An id that is not in mediaMap yields no element, so links to media absent from the
        // package leave nothing behind.
        if (!skipImages && embed && mediaMap.contains(*embed))
            elements.append(Element(ElementType::image(), QString(),
                                    QVariantMap{{QStringLiteral("src"), mediaMap.value(*embed)},
                                                {QStringLiteral("alt"),
                                                 QStringLiteral("Image from slide ") + QString::number(slideNumber)}}));
    } else if (name == u"a:tbl") {
        inTable = true;
        currentTable = Element(ElementType::table(), QString());
        tableRows.clear();
    } else if (name == u"a:tr") {
        if (inTable) {
            currentTableRow = Element(ElementType::tableRow(), QString());
            tableCells.clear();
        }
    } else if (name == u"a:tc") {
        if (inTable && currentTableRow) {
            QVariantMap spans;
            if (const auto rows = integerAttribute(attributes, "rowSpan"))
                spans.insert(QStringLiteral("rowSpan"), *rows);
            if (const auto columns = integerAttribute(attributes, "gridSpan"))
                spans.insert(QStringLiteral("colSpan"), *columns);
            // The spans are kept as attributes of the still empty cell; its text is added at the
            // end tag.
            currentTableCell = Element(ElementType::tableCell(), QString(), spans);
            cellContent.clear();
            cellParagraphEnded = false;
        }
    }
}

void SlideParserDelegate::characters(QStringView text) {
    if (inTextContent)
        currentTextContent += text;
}

void SlideParserDelegate::endElement(QStringView name) {
    if (name == u"a:t") {
        inTextContent = false;
        QString t = currentTextContent;
        if (preserveFormatting) {
            if (isBold && isItalic)
                t = QStringLiteral("***") + t + QStringLiteral("***");
            else if (isBold)
                t = QStringLiteral("**") + t + QStringLiteral("**");
            else if (isItalic)
                t = u'*' + t + u'*';
        }
        appendText(t);
    } else if (name == u"a:p") {
        if (inCell()) {
            // A cell's paragraph makes no element. The flag lets appendText put a line feed before
            // the next text, and none is left over after the last paragraph.
            cellParagraphEnded = true;
            return;
        }
        QString t = TextTrimming::trimmed(paragraphBuffer);
        if (t.isEmpty())
            return;
        // Headings and list items must fit on one line, so a line break inside them becomes a
        // space: "Plan", a break and "2024" give "Plan 2024".
        if (isTitle || isListItem)
            t = TextTrimming::trimmed(t.replace(u'\n', u' '));
        if (isTitle) {
            elements.append(Element(ElementType::heading(1), t));
        } else if (isListItem) {
            Element item(ElementType::listItem(), t, QVariantMap{{QStringLiteral("level"), listLevel}});
            // Items that follow one another share a list: three bullets in a row give one list
            // with three children, while a paragraph between them starts a second list. Deeper
            // items are not nested; they only carry their level.
            if (!elements.isEmpty() && elements.last().type().kind() == ElementType::Kind::list)
                elements.last().children.append(std::move(item));
            else
                elements.append(Element(ElementType::list(false), QString(), {}, {std::move(item)}));
        } else {
            elements.append(Element(ElementType::paragraph(), t));
        }
    } else if (name == u"a:tc") {
        if (inCell()) {
            // Built anew to put in the collected text, with the spans taken over from the cell
            // opened at the start tag.
            currentTableCell =
                Element(ElementType::tableCell(), TextTrimming::trimmed(cellContent), currentTableCell->attributes);
            tableCells.append(*currentTableCell);
            currentTableCell.reset();
        }
    } else if (name == u"a:tr") {
        if (inTable && currentTableRow) {
            currentTableRow->children = tableCells;
            tableRows.append(*currentTableRow);
            currentTableRow.reset();
        }
    } else if (name == u"a:tbl") {
        inTable = false;
        if (currentTable) {
            currentTable->children = tableRows;
            elements.append(*currentTable);
            currentTable.reset();
        }
    } else if (name == u"p:sp") {
        shapeIsTitle = false;
    }
}
