// One frame of a 100-piece confetti burst and one frame of a card mid-turn, painted at the
// flashcard window's size. A 60 Hz frame has 16.7 ms. Run inside the test environment:
//   scripts/test-env build/bench/VTViewerUI/StudyPagesBench
#include "VTViewerUI/ConfettiView.h"
#include "VTViewerUI/FlashcardRenderer.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QVariantAnimation>

#include <benchmark/benchmark.h>

namespace {
constexpr QSize kWindow{700, 450};

void BM_ConfettiFrame(benchmark::State& state) {
    QWidget host;
    host.resize(kWindow);
    ConfettiView view(ConfettiView::pieceCount, ConfettiView::Draws::atCreation, &host, 1);
    QImage frame(kWindow, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        frame.fill(Qt::transparent);
        QPainter painter(&frame);
        painter.setRenderHint(QPainter::Antialiasing);
        for (const ConfettiPiece& piece : view.pieces())
            piece.paint(painter, 1.0);
    }
}
BENCHMARK(BM_ConfettiFrame)->Unit(benchmark::kMillisecond);

void BM_FlipCardFrame(benchmark::State& state) {
    FlashcardRenderer page(
        FlashcardSet(QStringLiteral("Capitals"), {Flashcard(QStringLiteral("France"), QStringLiteral("Paris"))}));
    page.resize(kWindow);
    page.ensurePolished();
    page.flipCard();
    page.cardView()->turn()->pause();
    page.cardView()->turn()->setCurrentTime(200);
    QImage frame(kWindow, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state)
        page.render(&frame);
}
BENCHMARK(BM_FlipCardFrame)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
