// The passes, the segmentation and the block renderings of the post-processor. Until their rules
// are written each one hands its text on unchanged, so the chain in process() already runs end to
// end: the whole text becomes one paragraph block and comes out as it went in.
#include "VTDocs/TextPostProcessor/TextPostProcessor.h"

#include <QStringList>

QString TextPostProcessor::normalizeSymbols(const QString& text) { return text; }
QString TextPostProcessor::cleanPageHeadersAndFooters(const QString& text) { return text; }
QString TextPostProcessor::isolatePageMarkers(const QString& text) { return text; }
QString TextPostProcessor::attachOrphanBullets(const QString& text) { return text; }
QString TextPostProcessor::splitStackedNumbering(const QString& text) { return text; }
QString TextPostProcessor::structureLines(const QString& text, const ProcessingConfig&) { return text; }
QString TextPostProcessor::joinSpacedCapitals(const QString& text) { return text; }
QString TextPostProcessor::normalizeWhitespace(const QString& text) { return text; }

QList<TextPostProcessor::ContentBlock> TextPostProcessor::segmentIntoBlocks(const QString& text,
                                                                            const ProcessingConfig&) {
    if (text.isEmpty())
        return {};
    ContentBlock block;
    block.type = ContentBlockType::paragraphBlock;
    block.content = text;
    block.originalLines = text.split(u'\n');
    block.lineNumbers = {0, int(block.originalLines.size())};
    return {block};
}

TextPostProcessor::ContentBlock TextPostProcessor::renderHeaderBlock(const ContentBlock& block,
                                                                     const ProcessingConfig&) {
    return block;
}

TextPostProcessor::ContentBlock TextPostProcessor::renderParagraphBlock(const ContentBlock& block,
                                                                        const ProcessingConfig&) {
    return block;
}

TextPostProcessor::ContentBlock TextPostProcessor::renderTableBlock(const ContentBlock& block) { return block; }

QString TextPostProcessor::joinBlocks(const QList<ContentBlock>& blocks) {
    QStringList lines;
    for (const ContentBlock& block : blocks)
        lines.append(block.content);
    return finalCleanup(lines.join(u'\n'));
}

QString TextPostProcessor::finalCleanup(const QString& text) { return text; }

QString ListToMD::convert(const QString& text) { return text; }
