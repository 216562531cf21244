#include "VTDocs/TextPostProcessor/TextPostProcessor.h"

#include "../WorkerThreads.h"
#include "TextPostProcessorInternal.h"

#include "VTDocs/TextTrimming.h"

#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <vector>

const ProcessingConfig& ProcessingConfig::defaults() {
    static const ProcessingConfig value;
    return value;
}

namespace {

// A long text is worked in pieces on several threads. Every pass after the page markers are
// isolated starts afresh at a page marker line (a block, a joined line, a waiting bullet all end
// there), so pieces cut just before such lines give the blocks the whole text gives; a text of
// one page is cut behind empty lines (see PieceStart).
constexpr qsizetype piecesFromSize = 256 * 1024;
constexpr int maximumPieces = 4;

// Where a piece starts: at a page marker line, or behind an empty line. After an empty line every
// pass starts afresh but the blocks, which go on behind one when they are not paragraphs or lists:
// such a start holds only when the blocks before it end in a paragraph or list (checked).
struct PieceStart {
    qsizetype at = 0;
    bool marker = true;
};

// The first at 0, the others at marker lines near even shares of the text, else behind an empty line there.
std::vector<PieceStart> pieceStarts(const QString& text, int wanted) {
    std::vector<PieceStart> starts{{0, true}};
    thread_local static const QRegularExpression marker = TextPostProcessing::pattern(R"((?m)^--- Page \d+ ---$)");
    for (int k = 1; k < wanted; ++k) {
        const qsizetype target = text.size() * k / wanted;
        const qsizetype nextTarget = text.size() * (k + 1) / wanted;
        const QRegularExpressionMatch m = marker.match(text, target);
        PieceStart start;
        if (m.hasMatch() && m.capturedStart(0) < nextTarget) {
            start = {m.capturedStart(0), true};
        } else {
            const qsizetype blank = text.indexOf(QLatin1String("\n\n"), target);
            if (blank < 0 && !m.hasMatch())
                break;
            start = blank >= 0 && (!m.hasMatch() || blank + 2 < m.capturedStart(0))
                        ? PieceStart{blank + 2, false}
                        : PieceStart{m.capturedStart(0), true};
        }
        if (start.at > starts.back().at && start.at < text.size())
            starts.push_back(start);
    }
    return starts;
}

// Whether the next piece may start afresh behind these blocks: they end in a paragraph, a list, a
// page marker or a separator (or hold nothing), so the empty line in front of it ended every run.
bool endsAfresh(const QList<TextPostProcessor::ContentBlock>& blocks) {
    using T = TextPostProcessor::ContentBlockType;
    for (auto it = blocks.crbegin(); it != blocks.crend(); ++it) {
        if (it->type == T::emptyLine)
            continue;
        return it->type == T::paragraphBlock || it->type == T::listBlock || it->type == T::pageMarker ||
               it->type == T::separator;
    }
    return true;
}

// The passes from the orphan bullets to the rendered blocks, on one piece. A piece that another
// follows ends with the line feed in front of that piece's first line: the blocks are read without it.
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

    struct Piece {
        qsizetype from, to;
        bool marker; // starts at a page marker line
        QList<TPP::ContentBlock> blocks;
    };
    std::vector<Piece> pieces;
    const std::vector<PieceStart> starts = pieceStarts(text, pieceCount);
    for (size_t i = 0; i < starts.size(); ++i)
        pieces.push_back({starts[i].at, i + 1 < starts.size() ? starts[i + 1].at : text.size(), starts[i].marker, {}});
    // The text is kept only while a piece behind an empty line may have to be worked again.
    const bool checked = std::any_of(pieces.begin(), pieces.end(), [](const Piece& p) { return !p.marker; });
    {
        std::vector<QString> texts;
        for (const Piece& piece : pieces)
            texts.push_back(pieces.size() == 1 ? text : text.mid(piece.from, piece.to - piece.from));
        if (!checked)
            text = QString();
        const auto process = [&](size_t i) {
            pieces[i].blocks = processedPiece(std::move(texts[i]), i + 1 == texts.size(), config);
        };
        WorkerThreads::runBeside(
            texts.size() - 1, [&](size_t i) { process(i + 1); }, [&] { process(0); });
    }
    // A piece behind an empty line that the blocks before it run past is worked again with them and
    // with all pieces after it, in one run: a text of such runs costs at most one run more.
    for (size_t i = 1; i < pieces.size(); ++i) {
        if (pieces[i].marker || endsAfresh(pieces[i - 1].blocks))
            continue;
        Piece& merged = pieces[i - 1];
        merged.to = pieces.back().to;
        merged.blocks = QList<TPP::ContentBlock>();
        pieces.erase(pieces.begin() + qsizetype(i), pieces.end());
        merged.blocks = processedPiece(text.mid(merged.from, merged.to - merged.from), true, config);
    }
    text = QString();
    QList<TPP::ContentBlock> blocks;
    for (Piece& piece : pieces) {
        blocks.append(std::move(piece.blocks));
        piece.blocks = QList<TPP::ContentBlock>();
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
