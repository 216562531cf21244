#include "VTDocs/PDFConverter.h"

#include "VTDocs/FileLimits.h"
#include "VTDocs/OffThread.h"
#include "VTDocs/TextPostProcessor/TextPostProcessor.h"
#include "VTDocs/TextTrimming.h"
#include "VTDocs/VTDocsError.h"
#include "WorkerThreads.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QRectF>
#include <QRegularExpression>
#include <QThread>

#include <ErrorCodes.h>
#include <GlobalParams.h>
#include <PDFDoc.h>
#include <PDFDocEncoding.h>
#include <Stream.h>
#include <TextOutputDev.h>
#include <UTF.h>
#include <goo/GooString.h>
#include <poppler-config.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

namespace {

// Long documents are read by several threads, each with a document of its own over the same bytes
// (poppler's objects are not shared between threads).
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
        const bool apart =
            top ? lines[i].box.top() > rowBox.bottom() + gap : lines[i].box.bottom() < rowBox.top() - gap;
        if (!apart)
            return {};
    }
    std::sort(row.begin(), row.end(),
              [&lines](size_t a, size_t b) { return lines[a].box.left() < lines[b].box.left(); });
    return row;
}

// A page's words in reading order: lines from the word chain, a blank line where a block ends; a
// running header row first and a running footer row last, each read left to right.
QString pageText(TextWordList& words) {
    std::vector<TextLine> lines;
    TextLine line;
    for (int i = 0; i < words.getLength(); ++i) {
        const TextWord* word = words.get(i);
        const std::unique_ptr<GooString> piece(word->getText());
        line.text += QString::fromUtf8(piece->c_str(), qsizetype(piece->getLength()));
        double xMin, yMin, xMax, yMax;
        word->getBBox(&xMin, &yMin, &xMax, &yMax);
        const QRectF box(xMin, yMin, xMax - xMin, yMax - yMin);
        line.box = line.box.isNull() ? box : line.box.united(box);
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

// Poppler's messages go to the debug log, as its Qt interface sends them.
void popplerMessage(ErrorCategory, Goffset position, const char* message) {
    if (position >= 0)
        qDebug().noquote() << QStringLiteral("Error (%1): %2").arg(position).arg(QString::fromLatin1(message));
    else
        qDebug().noquote() << QStringLiteral("Error: %1").arg(QString::fromLatin1(message));
}

// poppler's version ("25.03.0") as 2503. From 25.03 on, the byte-order-mark tests are free
// functions of <UTF.h> and pdfDocEncodingToUTF16 returns a std::string. The calls below depend on
// a template parameter, so only the form of the poppler at hand is compiled.
constexpr int popplerVersion() {
    const char* v = POPPLER_VERSION;
    int major = 0, minor = 0;
    for (; *v >= '0' && *v <= '9'; ++v)
        major = major * 10 + (*v - '0');
    if (*v == '.')
        ++v;
    for (; *v >= '0' && *v <= '9'; ++v)
        minor = minor * 10 + (*v - '0');
    return major * 100 + minor;
}

template <typename Goo = GooString, typename Bytes> bool hasByteOrderMark(const Bytes& bytes) {
    if constexpr (popplerVersion() >= 2503)
        return hasUnicodeByteOrderMark(bytes) || hasUnicodeByteOrderMarkLE(bytes);
    else
        return Goo::hasUnicodeMarker(bytes) || Goo::hasUnicodeMarkerLE(bytes);
}

template <typename Bytes> QString fromPdfDocEncoding(const Bytes& bytes) {
    if constexpr (popplerVersion() >= 2503) {
        const std::string utf16 = pdfDocEncodingToUTF16(bytes);
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(utf16.data()), qsizetype(utf16.size() / 2));
    } else {
        int length = 0;
        const std::unique_ptr<char[]> utf16(pdfDocEncodingToUTF16(bytes, &length));
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(utf16.get()), length / 2);
    }
}

// An information-dictionary text: UTF-16 behind a byte-order mark, PDFDocEncoding otherwise.
QString infoText(PDFDoc& document, const char* key) {
    const std::unique_ptr<GooString> value = document.getDocInfoStringEntry(key);
    if (!value || value->toStr().empty())
        return {};
    const std::string& bytes = value->toStr();
    if (hasByteOrderMark(bytes))
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.c_str()), qsizetype(bytes.size() / 2));
    return fromPdfDocEncoding(bytes);
}

// The document, or nothing when it does not open (damaged, not a PDF, locked).
std::unique_ptr<PDFDoc> opened(std::unique_ptr<PDFDoc> document) {
    if (!document->isOk())
        return nullptr;
    return document;
}

// Pages [first, last) with their markers, into their places. One text device serves all of them.
bool readPages(PDFDoc& document, int first, int last, std::vector<QString>& texts) {
    TextOutputDev device(nullptr, false, 0, false, false);
    if (!device.isOk())
        return false;
    for (int i = first; i < last; ++i) {
        if (document.getPage(i + 1) == nullptr)
            continue;
        document.displayPageSlice(&device, i + 1, 72, 72, 0, false, false, false, -1, -1, -1, -1, nullptr, nullptr,
                                  nullptr, nullptr, false);
        const std::unique_ptr<TextWordList> words = device.makeWordList();
        QString text = QStringLiteral("--- Page ") + QString::number(i + 1) + QStringLiteral(" ---\n");
        text += pageText(*words);
        text += QStringLiteral("\n\n");
        texts[size_t(i)] = std::move(text);
    }
    return true;
}

} // namespace

std::optional<QString> PDFConverter::extractText(const QString& path) {
    // Poppler's shared settings live while any user holds them.
    const GlobalParamsIniter popplerSettings(popplerMessage);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    // Read from memory, a thread's document costs no system call per small read of fonts and page
    // streams; the bytes are shared, each document keeps only its own tables.
    const auto load = [&bytes] {
        return opened(std::make_unique<PDFDoc>(new MemStream(bytes.constData(), 0, bytes.size(), Object(objNull))));
    };
    const std::unique_ptr<PDFDoc> document = load();
    if (!document)
        return std::nullopt;

    QString text;
    const auto header = [&](const char* key, const char* label) {
        const QString value = infoText(*document, key);
        if (!value.isEmpty())
            text += QString::fromLatin1(label) + value + QStringLiteral("\n\n");
    };
    header("Title", "Title: ");
    header("Author", "Author: ");
    header("Subject", "Subject: ");
    // The information dictionary keeps keywords as one text; its items are separated by commas or
    // semicolons.
    QStringList keywords;
    for (const QString& keyword : infoText(*document, "Keywords").split(QRegularExpression(QStringLiteral("[,;]")))) {
        const QString trimmed = TextTrimming::trimmed(keyword);
        if (!trimmed.isEmpty())
            keywords.append(trimmed);
    }
    if (!keywords.isEmpty())
        text += QStringLiteral("Keywords: ") + keywords.join(QStringLiteral(", ")) + QStringLiteral("\n\n");

    const int pageCount = document->getNumPages();
    std::vector<QString> texts(size_t(std::max(pageCount, 0)));
    const int threads =
        std::clamp(std::min(pageCount / pagesPerThreadAtLeast, QThread::idealThreadCount()), 1, maximumThreads);
    // Each thread reads one stretch of pages: a document walks its page tree only as far as its
    // last page.
    const auto range = [pageCount, threads](int t) {
        return std::pair{int(qint64(pageCount) * t / threads), int(qint64(pageCount) * (t + 1) / threads)};
    };
    std::atomic<bool> failed{false};
    WorkerThreads::runBeside(
        size_t(threads - 1),
        [&](size_t t) {
            const std::unique_ptr<PDFDoc> own = load();
            const auto [first, last] = range(int(t) + 1);
            if (!own || !readPages(*own, first, last, texts))
                failed = true;
        },
        [&] {
            const auto [first, last] = range(0);
            if (!readPages(*document, first, last, texts))
                failed = true;
        });
    if (failed)
        return std::nullopt;
    qsizetype size = text.size();
    for (const QString& page : texts)
        size += page.size();
    text.reserve(size);
    for (QString& page : texts) {
        text += page;
        page = QString();
    }
    // Trimmed in place: a long document's text is not copied once more.
    TextTrimming::trimInPlace(text);
    return text;
}

QCoro::Task<QString> PDFConverter::convertToMarkdown(QUrl fileURL, ConversionOptions) {
    QCoro::Task<QString> work = offThread([path = fileURL.toLocalFile()] {
        if (!QFileInfo::exists(path))
            throw VTDocsError::fileNotFound();
        // The document is read whole into memory: not past the cap, nor anything but a file.
        if (!FileLimits::fits(path, FileLimits::documentBytes, QStringLiteral("PDF file")))
            throw VTDocsError::conversionFailed(QStringLiteral("Failed to extract text from PDF"));
        std::optional<QString> text = extractText(path);
        if (!text)
            throw VTDocsError::conversionFailed(QStringLiteral("Failed to extract text from PDF"));
        return TextPostProcessor::process(std::move(*text), ProcessingConfig::defaults());
    });
    co_return co_await work;
}
