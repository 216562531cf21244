// Building the onboarding page (all six steps, the video player included) up to its first paint.
// Run by hand, e.g. QT_QPA_PLATFORM=offscreen build/bench/OnboardingBench.
#include "FakeLoginItem.h"
#include "FakePermissionBackend.h"
#include "FakeSecretStore.h"

#include "common/UserSettings.h"
#include "onboarding/ClearVideoPlayer.h"
#include "onboarding/OnboardingView.h"

#include "platform/Defaults.h"

#include <QApplication>
#include <QPixmap>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

static void BM_OnboardingPageToFirstPaint(benchmark::State& state) {
    QTemporaryDir dir;
    Defaults defaults(dir.filePath("bench.conf"));
    FakeSecretStore secrets;
    UserSettings settings(defaults, secrets);
    FakePermissionBackend permissions;
    PermissionBackend::setShared(&permissions);
    FakeLoginItem loginItem;
    loginItem.current = LoginItem::Status::enabled;
    for (auto _ : state) {
        OnboardingOptions options;
        options.loginItem = &loginItem;
        OnboardingView page(OnboardingServices{settings, {}, {}, {}}, options);
        page.resize(1024, 640);
        page.show();
        // Rendering into a pixmap runs the layouts and the paint of the shown step.
        QPixmap picture(page.size());
        page.render(&picture);
        benchmark::DoNotOptimize(picture);
    }
    PermissionBackend::setShared(nullptr);
}
BENCHMARK(BM_OnboardingPageToFirstPaint)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    ClearVideoPlayer::chooseMediaBackend();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
