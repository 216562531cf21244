#include "VTDocs/TextPostProcessor/TextPostProcessor.h"

#include "TextPostProcessorInternal.h"

#include "VTDocs/TextTrimming.h"

#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <thread>
#include <vector>

const ProcessingConfig& ProcessingConfig::defaults() {
    static const ProcessingConfig value;
    return value;
}

namespace {

// A long text is worked in pieces on several threads. Every pass after the page markers are
// isolated starts afresh at a page marker line (a block, a joined line, a waiting bullet all end
// there), so pieces cut just before such lines give the blocks the whole text gives.
constexpr qsizetype piecesFromSize = 256 * 1024;
constexpr int maximumPieces = 4;

// Where the pieces start: the first at 0, the others at marker lines near even shares of the text.
std::vector<qsizetype> pieceStarts(const QString& text, int wanted) {
    std::vector<qsizetype> starts{0};
    thread_local static const QRegularExpression marker = TextPostProcessing::pattern(R"((?m)^--- Page \d+ ---$)");
    for (int k = 1; k < wanted; ++k) {
        const QRegularExpressionMatch m = marker.match(text, text.size() * k / wanted);
        if (!m.hasMatch())
            break;
        if (m.capturedStart(0) > starts.back())
            starts.push_back(m.capturedStart(0));
    }
    return starts;
}

// The passes from the orphan bullets to the rendered blocks, on one piece. A piece that another
// follows ends with the line feed in front of that piece's marker: the blocks are read without it.
QList<TextPostProcessor::ContentBlock> processedPiece(QString text, bool last, const ProcessingConfig& config) {
    using TPP = TextPostProcessor;
    text = TPP::attachOrphanBullets(text);
    text = TPP::splitStackedNumbering(text);
    text = TPP::structureLines(text, config);
    text = TPP::joinSpacedCapitals(text);
    text = TPP::normalizeWhitespace(text);
    if (!last && text.endsWith(u'\n'))
        text.chop(1);
    QList<TPP::ContentBlock> blocks = TPP::segmentIntoBlocks(text, config);
    text = QString();
    // Rendered in place, each block lets go of what the join does not read: a long document's text
    // is not held several times over.
    for (TPP::ContentBlock& block : blocks) {
        block = TPP::renderBlock(block, config);
        block.originalLines = QStringList();
        block.metadata = QVariantMap();
    }
    return blocks;
}

} // namespace

QString TextPostProcessor::process(QString rawText, const ProcessingConfig& config) {
    const int pieces = rawText.size() >= piecesFromSize ? std::clamp(QThread::idealThreadCount(), 1, maximumPieces) : 1;
    return TextPostProcessing::processedInPieces(std::move(rawText), config, pieces);
}

QString TextPostProcessing::processedInPieces(QString rawText, const ProcessingConfig& config, int pieceCount) {
    using TPP = TextPostProcessor;
    QString text = TPP::normalizeSymbols(rawText);
    rawText = QString();
    text = TPP::cleanPageHeadersAndFooters(text);
    text = TPP::isolatePageMarkers(text);

    const std::vector<qsizetype> starts = pieceStarts(text, pieceCount);
    std::vector<QList<TPP::ContentBlock>> pieces(starts.size());
    {
        std::vector<QString> texts;
        for (size_t i = 0; i < starts.size(); ++i) {
            const qsizetype end = i + 1 < starts.size() ? starts[i + 1] : text.size();
            texts.push_back(starts.size() == 1 ? text : text.mid(starts[i], end - starts[i]));
        }
        text = QString();
        std::vector<std::thread> workers;
        for (size_t i = 1; i < texts.size(); ++i)
            workers.emplace_back(
                [&, i] { pieces[i] = processedPiece(std::move(texts[i]), i + 1 == texts.size(), config); });
        pieces[0] = processedPiece(std::move(texts[0]), texts.size() == 1, config);
        for (std::thread& worker : workers)
            worker.join();
    }
    QList<TPP::ContentBlock> blocks;
    for (QList<TPP::ContentBlock>& piece : pieces) {
        blocks.append(std::move(piece));
        piece = QList<TPP::ContentBlock>();
    }
    QString joined = joinedBlocks(blocks);
    blocks = QList<TPP::ContentBlock>();
    return TPP::finalCleanup(std::move(joined));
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
