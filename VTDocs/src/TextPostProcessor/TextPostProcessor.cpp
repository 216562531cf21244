#include "VTDocs/TextPostProcessor/TextPostProcessor.h"

#include "TextPostProcessorInternal.h"

#include "VTDocs/TextTrimming.h"

#include <QRegularExpression>

const ProcessingConfig& ProcessingConfig::defaults() {
    static const ProcessingConfig value;
    return value;
}

QString TextPostProcessor::process(const QString& rawText, const ProcessingConfig& config) {
    QString text = normalizeSymbols(rawText);
    text = cleanPageHeadersAndFooters(text);
    text = isolatePageMarkers(text);
    text = attachOrphanBullets(text);
    text = splitStackedNumbering(text);
    text = structureLines(text, config);
    text = joinSpacedCapitals(text);
    text = normalizeWhitespace(text);

    QList<ContentBlock> blocks = segmentIntoBlocks(text, config);
    text = QString();
    // Rendered in place, each block lets go of what the join does not read, and the blocks go before
    // the final clean-up: a long document's text is not held several times over.
    for (ContentBlock& block : blocks) {
        block = renderBlock(block, config);
        block.originalLines = QStringList();
        block.metadata = QVariantMap();
    }
    QString joined = TextPostProcessing::joinedBlocks(blocks);
    blocks = QList<ContentBlock>();
    return finalCleanup(joined);
}

TextPostProcessor::ContentBlock TextPostProcessor::renderBlock(const ContentBlock& block,
                                                               const ProcessingConfig& config) {
    ContentBlock out = block;
    switch (block.type) {
    case ContentBlockType::listBlock:
        out.content = ListToMD::convert(block.content);
        break;
    case ContentBlockType::headerCandidate:
        out = renderHeaderBlock(block, config);
        break;
    case ContentBlockType::paragraphBlock:
        out = renderParagraphBlock(block, config);
        break;
    case ContentBlockType::pageMarker:
    case ContentBlockType::separator:
    case ContentBlockType::emptyLine:
        break;
    case ContentBlockType::mathematicalBlock: {
        QString math = block.content;
        math.replace(QRegularExpression(QStringLiteral("\n+")), QStringLiteral("\n"));
        out.content = QStringLiteral("```math\n") + TextTrimming::trimmed(math) + QStringLiteral("\n```");
        break;
    }
    case ContentBlockType::tableBlock:
        out = renderTableBlock(block);
        break;
    case ContentBlockType::codeBlock:
        out.content = QStringLiteral("```\n") + block.content + QStringLiteral("\n```");
        break;
    case ContentBlockType::citationBlock:
        out.content = TextTrimming::trimmed(block.content);
        break;
    case ContentBlockType::captionBlock:
        out.content = u'*' + TextTrimming::trimmed(block.content) + u'*';
        break;
    }
    return out;
}
