#include "VTViewerUI/MermaidRenderer.h"
#include "VTViewerUI/MermaidWebViewManager.h"
#include "VTViewerUI/VTViewerWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>

namespace {

bool spinUntil(const std::function<bool()>& done, int timeoutMs = 60000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(1, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

MermaidRenderer* shownRenderer() {
    QMainWindow* window = VTViewerWindow::currentWindow();
    return window ? window->findChild<MermaidRenderer*>() : nullptr;
}

const QString kFlowchart = QStringLiteral("flowchart TD\n  A[Ask] --> B{Think}\n  B -->|yes| C[Answer]\n  B -->|no| A");

// The first diagram of a run: opening the window (which must not wait on the engine), starting the
// engine, loading the page and drawing, up to the SVG being on the page.
void BM_ColdFirstDiagram(benchmark::State& state) {
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        VTViewerWindow::launch(ViewerType::mermaid(kFlowchart));
        const double launchMs = double(clock.nsecsElapsed()) / 1e6;
        const bool ready = spinUntil([] { return MermaidWebViewManager::shared().isInitialized(); });
        const double readyMs = double(clock.nsecsElapsed()) / 1e6;
        const bool drawn = spinUntil([] {
            return shownRenderer() && shownRenderer()->renderStatus() != MermaidRenderer::RenderStatus::loading;
        });
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        if (!ready || !drawn || shownRenderer()->renderStatus() != MermaidRenderer::RenderStatus::success)
            state.SkipWithError("the diagram did not render");
        state.counters["launch_ms"] = launchMs;
        state.counters["page_ready_ms"] = readyMs;
    }
}
BENCHMARK(BM_ColdFirstDiagram)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Every later diagram: one script call into the loaded page and its answer.
void BM_WarmRender(benchmark::State& state) {
    auto& manager = MermaidWebViewManager::shared();
    if (!spinUntil([&] { return manager.isInitialized(); })) {
        state.SkipWithError("the page did not become ready");
        return;
    }
    int n = 0;
    for (auto _ : state) {
        bool done = false;
        bool ok = false;
        manager.renderDiagram(kFlowchart + QStringLiteral("\n  C --> D%1").arg(++n), [&](const auto& result) {
            ok = result.kind == MermaidWebViewManager::RenderResult::Kind::success;
            done = true;
        });
        if (!spinUntil([&] { return done; }) || !ok) {
            state.SkipWithError("a render failed");
            return;
        }
    }
}
BENCHMARK(BM_WarmRender)->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    VTViewerWindow::closeViewer();
    return 0;
}
