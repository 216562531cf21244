#pragma once

#include "VTDocs/TextPostProcessor/ProcessingConfig.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// Turns the plain text a raw-text converter extracted into Markdown through a fixed chain of
// clean-up passes, block segmentation, per-block rendering and the final join. Stateless; every
// operation may run on any thread.
class TextPostProcessor {
public:
    enum class ContentBlockType {
        listBlock,
        headerCandidate,
        paragraphBlock,
        pageMarker,
        separator,
        emptyLine,
        mathematicalBlock,
        tableBlock,
        codeBlock,
        citationBlock,
        captionBlock
    };

    // Half-open: lowerBound ..< upperBound.
    struct LineRange {
        int lowerBound = 0;
        int upperBound = 0;
        bool operator==(const LineRange&) const = default;
    };

    struct ContentBlock {
        ContentBlockType type = ContentBlockType::paragraphBlock;
        QString content;
        QStringList originalLines;
        LineRange lineNumbers;
        QVariantMap metadata;
    };

    // Never fails; the empty text gives the empty text. Taken by value: a caller that moves its text
    // in lets it go after the first pass.
    static QString process(QString rawText, const ProcessingConfig& config);

    // The clean-up passes, in the order process() runs them.
    static QString normalizeSymbols(const QString& text);
    static QString cleanPageHeadersAndFooters(const QString& text);
    static QString isolatePageMarkers(const QString& text);
    static QString attachOrphanBullets(const QString& text);
    static QString splitStackedNumbering(const QString& text);
    static QString structureLines(const QString& text, const ProcessingConfig& config);
    static QString joinSpacedCapitals(const QString& text);
    static QString normalizeWhitespace(const QString& text);

    static QList<ContentBlock> segmentIntoBlocks(const QString& text, const ProcessingConfig& config);

    // One block rendered by its type: only its content changes.
    static ContentBlock renderBlock(const ContentBlock& block, const ProcessingConfig& config);
    static ContentBlock renderHeaderBlock(const ContentBlock& block, const ProcessingConfig& config);
    static ContentBlock renderParagraphBlock(const ContentBlock& block, const ProcessingConfig& config);
    static ContentBlock renderTableBlock(const ContentBlock& block);

    static QString joinBlocks(const QList<ContentBlock>& blocks);
    static QString finalCleanup(QString text);
};

// The list processor of list blocks: reads indentation and markers, works out the nesting and
// writes normalised Markdown list lines.
class ListToMD {
public:
    enum class MarkerFamily {
        unknown = 0,
        bulletPoint = 1,
        circle = 2,
        decimal = 10,
        upperAlpha = 20,
        lowerAlpha = 21,
        upperRoman = 30,
        lowerRoman = 31
    };

    struct ParsedLineElement {
        enum class LineType {
            bullet,
            ordered,
            checklistUnchecked,
            checklistChecked,
            markdownHeader,
            paragraph,
            empty,
            separator
        };
        QString originalLine;
        int indentSpaces = 0;
        LineType type = LineType::paragraph;
        QString content;
        QString marker;
        MarkerFamily markerFamily = MarkerFamily::unknown;
        bool isListItem = false;
    };

    struct ProcessedLine {
        ParsedLineElement element;
        int logicalIndentLevel = 0;
    };

    static QString convert(const QString& text);
    static ParsedLineElement parseLine(const QString& line);
    static MarkerFamily markerFamily(const QString& marker, const QString& line);
    static bool isNestedDeeper(const ParsedLineElement& current, const ParsedLineElement& previous);
    static std::optional<long long> markerNumber(const QString& marker);
};
