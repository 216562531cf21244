#include "VTDocs/PDFConverter.h"

#include "VTDocs/OffThread.h"
#include "VTDocs/TextPostProcessor/TextPostProcessor.h"
#include "VTDocs/TextTrimming.h"
#include "VTDocs/VTDocsError.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <poppler-qt6.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Long documents are read by several threads, each with a document of its own (poppler's objects
// are not shared between threads).
constexpr int pagesPerThreadAtLeast = 32;
constexpr int maximumThreads = 4;

// A page's words in reading order: lines from the word chain, a blank line where a block ends.
QString pageText(const Poppler::Page& page) {
    const std::vector<std::unique_ptr<Poppler::TextBox>> words = page.textList();
    QString text;
    QRectF line;
    for (size_t i = 0; i < words.size(); ++i) {
        const Poppler::TextBox& word = *words[i];
        text += word.text();
        line = line.isNull() ? word.boundingBox() : line.united(word.boundingBox());
        const bool lineEnds = word.nextWord() == nullptr;
        if (!lineEnds) {
            if (word.hasSpaceAfter())
                text += u' ';
            continue;
        }
        if (i + 1 < words.size()) {
            const QRectF next = words[i + 1]->boundingBox();
            const double height = std::max(line.height(), 1.0);
            // A wide gap below, or a jump back up (the next column), ends a block.
            const bool blockEnds = next.top() > line.bottom() + 0.6 * height || next.bottom() < line.top();
            text += blockEnds ? QStringLiteral("\n\n") : QStringLiteral("\n");
        }
        line = QRectF();
    }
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

// Pages [first, last) of the file, or nothing when the file does not open.
std::optional<QString> pagesText(const QString& path, int first, int last) {
    const std::unique_ptr<Poppler::Document> document = Poppler::Document::load(path);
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
        std::vector<std::optional<QString>> parts(static_cast<size_t>(threads));
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            const int first = int(qint64(pageCount) * t / threads);
            const int last = int(qint64(pageCount) * (t + 1) / threads);
            workers.emplace_back([&parts, &path, t, first, last] { parts[size_t(t)] = pagesText(path, first, last); });
        }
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
