// Running headers and footers: lines at the page edges that repeat from page to page, and lines
// there that look like page numbers, company lines or notices.
#include "../WorkerThreads.h"
#include "TextPostProcessorInternal.h"

#include "VTDocs/TextTrimming.h"

#include <QHash>
#include <QTextBoundaryFinder>
#include <QThread>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace TextPostProcessing {

namespace {

constexpr int kZoneLines = 5;  // positions scored per zone
constexpr int kZoneReach = 12; // lines looked at from each page edge
constexpr int kPageReach = 8;  // pages compared on either side
constexpr int kKeptWalk = 5;   // lines walked from each edge when removing
constexpr double kRemoveScore = 0.6;
constexpr int kDistanceLimit = 1000; // characters of a line the edit distance looks at
constexpr std::array<double, kZoneLines> kWeights = {1.0, 0.75, 0.5, 0.25, 0.1};

// Pages are worked on several threads from this many on, each a stretch of consecutive pages.
constexpr qsizetype kPagesPerThreadAtLeast = 64;

// work(i) for every i in [0, count), each index once, on at most `threads` threads; every result
// goes to a place of its own, so the outcome is the one a single thread gives.
template <typename Work> void forEachIndex(qsizetype count, int threads, const Work& work) {
    const int used = int(std::clamp<qsizetype>(
        std::min<qsizetype>(count / kPagesPerThreadAtLeast, std::min(threads, QThread::idealThreadCount())), 1, 64));
    const auto stretch = [&](int t) {
        for (qsizetype i = count * t / used; i < count * (t + 1) / used; ++i)
            work(i);
    };
    WorkerThreads::runBeside(
        size_t(used - 1), [&](size_t t) { stretch(int(t) + 1); }, [&] { stretch(0); });
}

// A line as user-perceived characters: single units as themselves, longer clusters as ids interned
// in the caller's table.
using Tokens = std::vector<uint32_t>;
Tokens tokenize(const QString& text, QHash<QString, uint32_t>& clusters) {
    Tokens tokens;
    bool simple = true;
    for (QChar c : text)
        if (c.unicode() >= 0x300 || c == u'\r') {
            simple = false;
            break;
        }
    if (simple) {
        const qsizetype n = std::min<qsizetype>(text.size(), kDistanceLimit);
        tokens.reserve(n);
        for (qsizetype i = 0; i < n; ++i)
            tokens.push_back(text[i].unicode());
        return tokens;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    qsizetype end;
    while (tokens.size() < size_t(kDistanceLimit) && (end = finder.toNextBoundary()) != -1) {
        if (end - start == 1) {
            tokens.push_back(text[start].unicode());
        } else {
            const QString cluster = text.mid(start, end - start);
            auto found = clusters.find(cluster);
            if (found == clusters.end())
                found = clusters.insert(cluster, 0x10000 + uint32_t(clusters.size()));
            tokens.push_back(*found);
        }
        start = end;
    }
    return tokens;
}

// The distance with one machine word per 64 tokens of a column (Myers, in blocks as Hyyro gives
// it): the shorter line, the pattern, runs down the columns. Two lines of a thousand tokens take
// 16,000 word steps where the full table takes a million cells, which page-edge lines as long as
// that made a matter of minutes on a few hundred kilobytes.
int bitParallelDistance(const Tokens& pattern, const Tokens& text) {
    const size_t m = pattern.size();
    const size_t blocks = (m + 63) / 64;
    // Each token's match masks, a word per block: ASCII tokens at their own rows, the others at rows
    // behind them, found by binary search.
    std::vector<uint32_t> others;
    for (const uint32_t token : pattern)
        if (token >= 128)
            others.push_back(token);
    std::sort(others.begin(), others.end());
    others.erase(std::unique(others.begin(), others.end()), others.end());
    std::vector<uint64_t> masks((128 + others.size() + 1) * blocks, 0);
    const size_t none = 128 + others.size(); // the row of zeros
    const auto row = [&](uint32_t token) -> size_t {
        if (token < 128)
            return token;
        const auto found = std::lower_bound(others.begin(), others.end(), token);
        return found != others.end() && *found == token ? 128 + size_t(found - others.begin()) : none;
    };
    for (size_t i = 0; i < m; ++i)
        masks[row(pattern[i]) * blocks + i / 64] |= uint64_t(1) << (i % 64);
    std::vector<uint64_t> positive(blocks, ~uint64_t(0));
    std::vector<uint64_t> negative(blocks, 0);
    const uint64_t last = uint64_t(1) << ((m - 1) % 64);
    int score = int(m);
    for (const uint32_t token : text) {
        const uint64_t* eqs = masks.data() + row(token) * blocks;
        // The horizontal difference carried down from the block above; +1 on the top row, as the
        // distance to an empty pattern grows by one a column.
        int carry = 1;
        for (size_t b = 0; b < blocks; ++b) {
            uint64_t eq = eqs[b];
            const uint64_t pv = positive[b];
            const uint64_t mv = negative[b];
            const uint64_t xv = eq | mv;
            if (carry < 0)
                eq |= 1;
            const uint64_t xh = (((eq & pv) + pv) ^ pv) | eq;
            uint64_t ph = mv | ~(xh | pv);
            uint64_t mh = pv & xh;
            const uint64_t high = b + 1 == blocks ? last : uint64_t(1) << 63;
            const int out = (ph & high) ? 1 : (mh & high) ? -1 : 0;
            ph <<= 1;
            mh <<= 1;
            if (carry < 0)
                mh |= 1;
            else if (carry > 0)
                ph |= 1;
            positive[b] = mh | ~(xv | ph);
            negative[b] = ph & xv;
            carry = out;
        }
        score += carry;
    }
    return score;
}

int levenshtein(const Tokens& a, const Tokens& b) {
    if (a == b)
        return 0;
    if (a.empty() || b.empty())
        return int(std::max(a.size(), b.size()));
    return a.size() <= b.size() ? bitParallelDistance(a, b) : bitParallelDistance(b, a);
}

double tokenSimilarity(const Tokens& a, const Tokens& b) {
    const size_t longest = std::max(a.size(), b.size());
    if (longest == 0)
        return 1.0;
    return 1.0 - double(levenshtein(a, b)) / double(longest);
}

// Only the part the edit distance looks at is masked (a grapheme seldom takes more than a few units).
QString digitsMasked(const QString& line) {
    thread_local static const QRegularExpression digit = pattern(R"(\d)");
    QString masked = line.left(16 * kDistanceLimit);
    return masked.replace(digit, QStringLiteral("@"));
}

bool isBlankLine(const QString& line) {
    return TextTrimming::trimmed(line).isEmpty();
}

bool isEdgePatternLine(const QString& t) {
    thread_local static const std::vector<QRegularExpression> patterns = [] {
        std::vector<QRegularExpression> list;
        for (const char* source : {R"((?i)business\s+registration)",
                                   R"((?i)reg(?:istration)?\s*no\.?\s*\d)",
                                   R"((?i)company\s+no\.?\s*\d)",
                                   R"((?i)tax\s+id)",
                                   R"((?i)vat\s+no)",
                                   R"((?i)\d+\s+[a-z\s]+\s+road)",
                                   R"((?i)\d+\s+[a-z\s]+\s+street)",
                                   R"((?i)\d+\s+[a-z\s]+\s+avenue)",
                                   R"((?i)[a-z\s]+,\s*[a-z\s]+\s+\d{5})",
                                   R"((?i)singapore\s+\d{6})",
                                   R"(©\s*\d{4})",
                                   R"((?i)copyright\s+\d{4})",
                                   R"((?i)all\s+rights\s+reserved)",
                                   R"((?i)confidential)",
                                   R"((?i)proprietary)",
                                   R"((?i)page\s+\d+\s+of\s+\d+)",
                                   R"((?i)page\s+\d+)",
                                   R"(^\s*\d+\s*$)",
                                   R"((?i)version\s+\d+\.\d+)",
                                   R"((?i)draft)",
                                   R"((?i)prepared\s+by)",
                                   R"((?i)last\s+updated)",
                                   R"((?i)www\.[a-z0-9\.\-]+)",
                                   R"((?i)[a-z0-9._%+\-]+@[a-z0-9.\-]+)",
                                   R"((?i)tel\s*:\s*[\+\d\s\(\)\-]+)",
                                   R"((?i)phone\s*:\s*[\+\d\s\(\)\-]+)",
                                   R"((?i)ref(?:erence)?\s*:\s*[a-z0-9\-]+)",
                                   R"((?i)doc(?:ument)?\s*id\s*:\s*[a-z0-9\-]+)"})
            list.push_back(pattern(source));
        return list;
    }();
    return std::any_of(patterns.begin(), patterns.end(), [&t](const QRegularExpression& re) { return matches(re, t); });
}

// A line of a contents list or an index: words, a leader of dots, page numbers. Neighbouring pages
// hold such lines at the same positions, and their leaders make them look alike.
bool isContentsLine(const QString& t) {
    thread_local static const QRegularExpression leader = pattern(R"((?:\. ?){4,} *\w+(?:, *\w+)*$)");
    return !t.startsWith(u'.') && matches(leader, t);
}

bool isShortNumberLine(const QString& t) {
    thread_local static const QRegularExpression digit = pattern(R"(\d)");
    // Four user-perceived characters never take more than a few dozen units.
    return t.size() <= 64 && graphemeCount(t) <= 4 && matches(digit, t);
}

} // namespace

QList<EdgeLines> edgeLines(const QStringList& pages, int threads) {
    QList<EdgeLines> edges(pages.size());
    EdgeLines* places = edges.data();
    forEachIndex(pages.size(), threads, [&](qsizetype p) {
        const QStringList lines = splitLines(pages[p]);
        const qsizetype n = lines.size();
        EdgeLines edge;
        for (qsizetype i = 0; i < std::min<qsizetype>(n, kZoneReach) && edge.header.size() < kZoneLines; ++i) {
            const QString t = TextTrimming::trimmed(lines[i]);
            if (!t.isEmpty())
                edge.header.append(t);
        }
        for (qsizetype i = n - 1; i >= std::max<qsizetype>(0, n - kZoneReach) && edge.footer.size() < kZoneLines; --i) {
            const QString t = TextTrimming::trimmed(lines[i]);
            if (!t.isEmpty())
                edge.footer.append(t);
        }
        places[p] = std::move(edge);
    });
    return edges;
}

int editDistance(const QString& a, const QString& b) {
    QHash<QString, uint32_t> clusters;
    return levenshtein(tokenize(a, clusters), tokenize(b, clusters));
}

double similarity(const QString& a, const QString& b) {
    QHash<QString, uint32_t> clusters;
    return tokenSimilarity(tokenize(a, clusters), tokenize(b, clusters));
}

namespace {

// A running header that names its chapter repeats only while the chapter lasts, which can be fewer
// pages than the window: its mean over the window stays low. Such a line is still one when the same
// line stands at that place on two more pages near it (a run of three), or when it ends in the
// page's folio, which a page near it (a chapter's first) shows alone.
constexpr double kRunSimilarity = 0.8; // near-identical once digits are masked
constexpr int kRunPages = 2;           // other pages that hold it
constexpr int kRunMinWords = 2;        // "}" at a page's top is code, "package" a table's column, not a header
constexpr int kFolioReach = 2;         // pages either side whose folio is looked for
constexpr int kFolioMaxWords = 12;     // a running line is short; a sentence can end in a number too
constexpr int kFolioDigits = 5;
constexpr int kFolioPositions = 2; // the positions whose weight can reach the removal score

// The number a running line ends with; -1 when there is none. An index's or a contents list's
// entries end in numbers too. A line that begins with one may be a chapter's heading (chapter 1 on
// page 1) or a footnote.
long long edgeNumber(const QString& line) {
    thread_local static const QRegularExpression listed = pattern(R"((?:\. ?){3}|,\s*\d+$)");
    const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty() || words.size() > kFolioMaxWords || matches(listed, line))
        return -1;
    const auto number = [](const QString& word) -> long long {
        if (word.isEmpty() || word.size() > kFolioDigits)
            return -1;
        for (const QChar c : word)
            if (c < u'0' || c > u'9')
                return -1;
        return word.toLongLong();
    };
    return number(words.last());
}

// The numbers a page shows alone on a line at its edges, as chapters' first pages show their folio.
std::vector<long long> bareFolios(const EdgeLines& edge) {
    std::vector<long long> folios;
    for (const QStringList* zone : {&edge.header, &edge.footer})
        for (qsizetype m = 0; m < std::min<qsizetype>(zone->size(), kFolioPositions); ++m)
            if (!zone->at(m).contains(u' ') && edgeNumber(zone->at(m)) >= 0)
                folios.push_back(edgeNumber(zone->at(m)));
    return folios;
}

// Whether page p's line, which ends in a number, carries the page's folio: a page near it shows the
// number it would have alone.
bool carriesFolio(const std::vector<std::vector<long long>>& folios, qsizetype p, const QString& line) {
    const long long folio = edgeNumber(line);
    if (folio < 0 || wordCount(line) < 2)
        return false; // a bare number goes as a short number line anyway
    const qsizetype pageCount = qsizetype(folios.size());
    for (qsizetype q = std::max<qsizetype>(0, p - kFolioReach); q <= std::min(pageCount - 1, p + kFolioReach); ++q) {
        if (q != p && std::find(folios[q].begin(), folios[q].end(), folio + (q - p)) != folios[q].end())
            return true;
    }
    return false;
}

} // namespace

QList<EdgeScores> edgeLineScores(const QList<EdgeLines>& edges, int threads) {
    const qsizetype pageCount = edges.size();
    // Digits compare equal once masked, so "Page 3 of 9" repeats as well as a fixed header does.
    QHash<QString, uint32_t> clusters;
    std::vector<std::array<std::vector<Tokens>, 2>> masked(pageCount);
    for (qsizetype p = 0; p < pageCount; ++p) {
        for (const QString& line : edges[p].header)
            masked[p][0].push_back(tokenize(digitsMasked(line), clusters));
        for (const QString& line : edges[p].footer)
            masked[p][1].push_back(tokenize(digitsMasked(line), clusters));
    }
    using Tally = std::array<std::array<double, kZoneLines>, 2>;
    using Count = std::array<std::array<int, kZoneLines>, 2>;
    std::vector<Tally> sums(pageCount), nearSums(pageCount);
    std::vector<Count> counts(pageCount), nearCounts(pageCount);
    for (qsizetype p = 0; p < pageCount; ++p) {
        sums[p] = nearSums[p] = {};
        counts[p] = nearCounts[p] = {};
    }
    // Each pair of pages is compared once; the similarity counts for both. The comparisons are made
    // on the threads, the sums taken in one order after them (a sum's last bit depends on it).
    using Similarities = std::array<std::array<std::array<double, kZoneLines>, 2>, kPageReach>;
    std::vector<Similarities> similarities(pageCount);
    forEachIndex(pageCount, threads, [&](qsizetype p) {
        for (qsizetype q = p + 1; q < std::min<qsizetype>(pageCount, p + kPageReach + 1); ++q) {
            for (int zone = 0; zone < 2; ++zone) {
                const size_t shared = std::min(masked[p][zone].size(), masked[q][zone].size());
                for (size_t m = 0; m < shared; ++m)
                    similarities[p][q - p - 1][zone][m] = tokenSimilarity(masked[p][zone][m], masked[q][zone][m]);
            }
        }
    });
    for (qsizetype p = 0; p < pageCount; ++p) {
        for (qsizetype q = p + 1; q < std::min<qsizetype>(pageCount, p + kPageReach + 1); ++q) {
            for (int zone = 0; zone < 2; ++zone) {
                const size_t shared = std::min(masked[p][zone].size(), masked[q][zone].size());
                for (size_t m = 0; m < shared; ++m) {
                    const double s = similarities[p][q - p - 1][zone][m];
                    sums[p][zone][m] += s;
                    sums[q][zone][m] += s;
                    ++counts[p][zone][m];
                    ++counts[q][zone][m];
                    if (s >= kRunSimilarity) {
                        nearSums[p][zone][m] += s;
                        nearSums[q][zone][m] += s;
                        ++nearCounts[p][zone][m];
                        ++nearCounts[q][zone][m];
                    }
                }
            }
        }
    }
    similarities = {};
    std::vector<std::vector<long long>> folios(pageCount);
    forEachIndex(pageCount, threads, [&](qsizetype p) { folios[p] = bareFolios(edges[p]); });
    QList<EdgeScores> scores(pageCount);
    EdgeScores* places = scores.data();
    forEachIndex(pageCount, threads, [&](qsizetype p) {
        for (int zone = 0; zone < 2; ++zone) {
            const QStringList& lines = zone == 0 ? edges[p].header : edges[p].footer;
            std::array<double, kZoneLines>& score = zone == 0 ? places[p].header : places[p].footer;
            for (int m = 0; m < kZoneLines; ++m) {
                if (counts[p][zone][m] > 0)
                    score[m] = kWeights[m] * sums[p][zone][m] / counts[p][zone][m];
                if (m >= lines.size())
                    continue;
                if (nearCounts[p][zone][m] >= kRunPages && wordCount(lines[m]) >= kRunMinWords)
                    score[m] = std::max(score[m], kWeights[m] * nearSums[p][zone][m] / nearCounts[p][zone][m]);
                if (m < kFolioPositions && carriesFolio(folios, p, lines[m]))
                    score[m] = std::max(score[m], kWeights[m]);
            }
        }
    });
    return scores;
}

namespace {

constexpr int kProseWords = 8;     // a page-edge line this long, inside a paragraph, is prose
constexpr int kNeighbourWords = 4; // the paragraph line next to it

bool isBlankAt(const QStringList& lines, qsizetype i) {
    return i < 0 || i >= lines.size() || isBlankLine(lines[i]);
}

// A line with text directly above or below it (no blank line between) that has words of its own:
// the line stands inside a paragraph or a table, not apart at the page edge as running lines do.
bool hasWordyNeighbour(const QStringList& lines, qsizetype i, int words) {
    for (const qsizetype j : {i - 1, i + 1}) {
        if (!isBlankAt(lines, j) && wordCount(TextTrimming::trimmed(lines[j])) >= words)
            return true;
    }
    return false;
}

} // namespace

QString keptLines(const QString& page, const EdgeScores& scores) {
    const QStringList lines = splitLines(page);
    const qsizetype n = lines.size();
    std::vector<bool> removed(n, false);
    int k = 0;
    for (qsizetype i = 0; i < std::min<qsizetype>(n, kKeptWalk); ++i) {
        if (isBlankLine(lines[i]))
            continue;
        if (scores.header[k] >= kRemoveScore && !isContentsLine(TextTrimming::trimmed(lines[i])))
            removed[i] = true;
        ++k;
    }
    k = 0;
    for (qsizetype i = n - 1; i >= std::max<qsizetype>(0, n - kKeptWalk); --i) {
        if (isBlankLine(lines[i]))
            continue;
        if (scores.footer[k] >= kRemoveScore && !isContentsLine(TextTrimming::trimmed(lines[i])))
            removed[i] = true;
        ++k;
    }
    std::vector<bool> shortNumber(n, false);
    for (qsizetype i = 0; i < n; ++i)
        shortNumber[i] = isShortNumberLine(TextTrimming::trimmed(lines[i]));
    QStringList kept;
    for (qsizetype i = 0; i < n; ++i) {
        if (removed[i])
            continue;
        const QString t = TextTrimming::trimmed(lines[i]);
        // A page number stands alone; figures beside another line of figures or a table row are a
        // table's.
        if (shortNumber[i]) {
            const auto tableLine = [&](qsizetype j) {
                return j >= 0 && j < n && (shortNumber[j] || isTableRow(lines[j]));
            };
            if (!tableLine(i - 1) && !tableLine(i + 1))
                continue;
        }
        // The notice patterns also match sentences; a long line inside a paragraph stays.
        if ((i < kKeptWalk || i >= n - kKeptWalk) && isEdgePatternLine(t) &&
            !(wordCount(t) >= kProseWords && hasWordyNeighbour(lines, i, kNeighbourWords)))
            continue;
        kept.append(lines[i]);
    }
    return kept.join(u'\n');
}

QStringList removeHeadersAndFooters(const QStringList& pages, int threads) {
    if (pages.size() < 2)
        return pages;
    const QList<EdgeScores> scores = edgeLineScores(edgeLines(pages, threads), threads);
    QStringList cleaned(pages.size());
    QString* places = cleaned.data();
    forEachIndex(pages.size(), threads, [&](qsizetype i) { places[i] = keptLines(pages[i], scores[i]); });
    return cleaned;
}

} // namespace TextPostProcessing
