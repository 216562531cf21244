#include "VTDocs/PDFConverter.h"

#include "VTDocs/OffThread.h"
#include "VTDocs/TextPostProcessor/TextPostProcessor.h"
#include "VTDocs/TextTrimming.h"
#include "VTDocs/VTDocsError.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <poppler-qt6.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Long documents are read by several threads, each with a document of its own (poppler's objects
// are not shared between threads).
constexpr int pagesPerThreadAtLeast = 32;
constexpr int maximumThreads = 4;

struct TextLine {
    QString text;
    QRectF box;
};

bool sameRow(const QRectF& a, const QRectF& b) {
    const double overlap = std::min(a.bottom(), b.bottom()) - std::max(a.top(), b.top());
    return overlap >= 0.5 * std::min(a.height(), b.height());
}

// A wide gap below, or a jump back up (the next column), ends a block.
bool endsBlock(const QRectF& line, const QRectF& next) {
    const double height = std::max(line.height(), 1.0);
    return next.top() > line.bottom() + 0.6 * height || next.bottom() < line.top();
}

// The lines that share the row of the top-most (or bottom-most) line, when a block gap parts that row
// from every other line: a running header or footer. Poppler's flow splits such a row into pieces
// (a title at the left, a page number at the right) whose order changes from page to page; read
// left to right as one line, the row repeats from page to page.
std::vector<size_t> edgeRow(const std::vector<TextLine>& lines, bool top) {
    const auto edge = std::min_element(lines.begin(), lines.end(), [top](const TextLine& a, const TextLine& b) {
        return top ? a.box.top() < b.box.top() : a.box.bottom() > b.box.bottom();
    });
    std::vector<size_t> row;
    QRectF rowBox;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (sameRow(lines[i].box, edge->box)) {
            row.push_back(i);
            rowBox = rowBox.isNull() ? lines[i].box : rowBox.united(lines[i].box);
        }
    }
    const double gap = 0.6 * std::max(rowBox.height(), 1.0);
    for (size_t i = 0, r = 0; i < lines.size(); ++i) {
        if (r < row.size() && row[r] == i) {
            ++r;
            continue;
        }
        const bool apart = top ? lines[i].box.top() > rowBox.bottom() + gap : lines[i].box.bottom() < rowBox.top() - gap;
        if (!apart)
            return {};
    }
    std::sort(row.begin(), row.end(), [&lines](size_t a, size_t b) { return lines[a].box.left() < lines[b].box.left(); });
    return row;
}

// A page's words in reading order: lines from the word chain, a blank line where a block ends; a
// running header row first and a running footer row last, each read left to right.
QString pageText(const Poppler::Page& page) {
    const std::vector<std::unique_ptr<Poppler::TextBox>> words = page.textList();
    std::vector<TextLine> lines;
    TextLine line;
    for (const std::unique_ptr<Poppler::TextBox>& word : words) {
        line.text += word->text();
        line.box = line.box.isNull() ? word->boundingBox() : line.box.united(word->boundingBox());
        if (word->nextWord() != nullptr) {
            if (word->hasSpaceAfter())
                line.text += u' ';
            continue;
        }
        lines.push_back(std::move(line));
        line = TextLine();
    }
    if (lines.empty())
        return {};
    std::vector<size_t> header;
    std::vector<size_t> footer;
    if (lines.size() > 2) {
        header = edgeRow(lines, true);
        footer = edgeRow(lines, false);
        if (header.size() + footer.size() >= lines.size()) {
            header.clear();
            footer.clear();
        }
    }
    std::vector<bool> inRow(lines.size(), false);
    const auto rowText = [&](const std::vector<size_t>& row) {
        QStringList pieces;
        for (size_t i : row) {
            inRow[i] = true;
            pieces.append(lines[i].text);
        }
        return pieces.join(u' ');
    };
    const QString headerText = rowText(header);
    const QString footerText = rowText(footer);
    QString text = header.empty() ? QString() : headerText + QStringLiteral("\n\n");
    const TextLine* previous = nullptr;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (inRow[i])
            continue;
        if (previous)
            text += endsBlock(previous->box, lines[i].box) ? QStringLiteral("\n\n") : QStringLiteral("\n");
        text += lines[i].text;
        previous = &lines[i];
    }
    if (!footer.empty())
        text += (previous ? QStringLiteral("\n\n") : QString()) + footerText;
    return text;
}

// Pages [first, last) of the document, each with its marker.
QString pagesText(const Poppler::Document& document, int first, int last) {
    QString text;
    for (int i = first; i < last; ++i) {
        const std::unique_ptr<Poppler::Page> page = document.page(i);
        if (!page)
            continue;
        text += QStringLiteral("--- Page ") + QString::number(i + 1) + QStringLiteral(" ---\n");
        text += pageText(*page);
        text += QStringLiteral("\n\n");
    }
    return text;
}

// Pages [first, last) of the file's bytes, or nothing when they do not open. Read from memory, a
// thread's document costs no system call per small read of fonts and page streams.
std::optional<QString> pagesText(const QByteArray& bytes, int first, int last) {
    const std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(bytes);
    if (!document || document->isLocked())
        return std::nullopt;
    return pagesText(*document, first, last);
}

} // namespace

std::optional<QString> PDFConverter::extractText(const QString& path) {
    const std::unique_ptr<Poppler::Document> document = Poppler::Document::load(path);
    if (!document || document->isLocked())
        return std::nullopt;

    QString text;
    const auto header = [&](const char* key, const char* label) {
        const QString value = document->info(QString::fromLatin1(key));
        if (!value.isEmpty())
            text += QString::fromLatin1(label) + value + QStringLiteral("\n\n");
    };
    header("Title", "Title: ");
    header("Author", "Author: ");
    header("Subject", "Subject: ");
    // The information dictionary keeps keywords as one text; its items are separated by commas or
    // semicolons.
    QStringList keywords;
    for (const QString& keyword :
         document->info(QStringLiteral("Keywords")).split(QRegularExpression(QStringLiteral("[,;]")))) {
        const QString trimmed = TextTrimming::trimmed(keyword);
        if (!trimmed.isEmpty())
            keywords.append(trimmed);
    }
    if (!keywords.isEmpty())
        text += QStringLiteral("Keywords: ") + keywords.join(QStringLiteral(", ")) + QStringLiteral("\n\n");

    const int pageCount = document->numPages();
    const int threads =
        std::clamp(std::min(pageCount / pagesPerThreadAtLeast, QThread::idealThreadCount()), 1, maximumThreads);
    if (threads == 1) {
        text += pagesText(*document, 0, pageCount);
    } else {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            return std::nullopt;
        std::vector<std::optional<QString>> parts(static_cast<size_t>(threads));
        std::vector<std::thread> workers;
        const auto range = [pageCount, threads](int t) {
            return std::pair{int(qint64(pageCount) * t / threads), int(qint64(pageCount) * (t + 1) / threads)};
        };
        for (int t = 1; t < threads; ++t) {
            const auto [first, last] = range(t);
            workers.emplace_back([&parts, &bytes, t, first, last] { parts[size_t(t)] = pagesText(bytes, first, last); });
        }
        // The first range on this thread, with the document already open: one copy fewer.
        const auto [first, last] = range(0);
        parts[0] = pagesText(*document, first, last);
        for (std::thread& worker : workers)
            worker.join();
        for (const std::optional<QString>& part : parts) {
            if (!part)
                return std::nullopt;
            text += *part;
        }
    }
    return TextTrimming::trimmed(text);
}

QCoro::Task<QString> PDFConverter::convertToMarkdown(QUrl fileURL, ConversionOptions) {
    QCoro::Task<QString> work = offThread([path = fileURL.toLocalFile()] {
        if (!QFileInfo::exists(path))
            throw VTDocsError::fileNotFound();
        const std::optional<QString> text = extractText(path);
        if (!text)
            throw VTDocsError::conversionFailed(QStringLiteral("Failed to extract text from PDF"));
        return TextPostProcessor::process(*text, ProcessingConfig::defaults());
    });
    co_return co_await work;
}
