// The post-processor on real extracted text (the LibreOffice fixture's pages, repeated to 500) and
// on a text holding one line of several megabytes. Run by hand: build/bench/TextPostProcessorBench.
#include "VTDocs/TextPostProcessor/TextPostProcessor.h"

#include <QFile>
#include <QRegularExpression>

#include <benchmark/benchmark.h>

namespace {
constexpr int kPages = 500;

QString fixturePages() {
    QFile file(QStringLiteral(POSTPROCESSOR_FIXTURE));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Without the marker indexOf() gives -1, and mid() then returns the whole text.
    const QString text = QString::fromUtf8(file.readAll());
    // Only the pages: from the first marker on.
    return text.mid(text.indexOf(QStringLiteral("--- Page 1 ---")));
}

QString manyPages() {
    // The markers are removed so that the pages can be numbered anew. The empty piece before the
    // first marker is skipped, or it would count as a page.
    const QStringList pages =
        fixturePages().split(QRegularExpression(QStringLiteral("--- Page \\d+ ---\n")), Qt::SkipEmptyParts);
    QString text = QStringLiteral("Title: Quarterly Review\nAuthor: Ann Example\n\n");
    // Pages are reused in turn: with three of them, i = 3 puts the first page's text under "---
    // Page 4 ---". The emptiness check also prevents a modulo by zero.
    for (int i = 0; i < kPages && !pages.isEmpty(); ++i)
        text += QStringLiteral("--- Page %1 ---\n").arg(i + 1) + pages[i % pages.size()];
    return text;
}

// The text is built outside the timed loop. The counter multiplies kPages by the iterations,
// divides by the time and inverts: 50 ms per iteration gives 0.1 ms per page.
void BM_ProcessPages(benchmark::State& state) {
    const QString text = manyPages();
    for (auto _ : state) {
        auto processed = TextPostProcessor::process(text, ProcessingConfig::defaults());
        benchmark::DoNotOptimize(processed);
    }
    // Time per page.
    state.counters["page"] =
        benchmark::Counter(double(kPages), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ProcessPages)->Unit(benchmark::kMillisecond);

void BM_ProcessMegabyteLine(benchmark::State& state) {
    QString line;
    const QString words = QStringLiteral("Revenue (Q1 2024) = 12 x 3, see [4]; www.example.com page 7 of 9 - ");
    // The line ends up at 4,000,000 UTF-16 units or slightly more, by less than one phrase.
    while (line.size() < 4'000'000)
        line += words;
    // The long line sits between page markers, so it belongs to page 1 and a short page follows.
    const QString text = QStringLiteral("--- Page 1 ---\nStart\n") + line + QStringLiteral("\n--- Page 2 ---\nEnd\n");
    for (auto _ : state) {
        auto processed = TextPostProcessor::process(text, ProcessingConfig::defaults());
        benchmark::DoNotOptimize(processed);
    }
    // Two matches the number of page markers in the text above, so nearly all of the reported time
    // per page comes from the long line.
    state.counters["page"] =
        benchmark::Counter(2, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ProcessMegabyteLine)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
