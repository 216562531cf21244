#include "FakeSecretStore.h"
#include "ServiceFakes.h"
#include "settings/SettingsView.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

// The request path reads the provider choice, its model and its key on every turn; nothing is cached.
static void BM_ReadProviderSettings(benchmark::State& state) {
    QTemporaryDir dir;
    Defaults defaults(dir.filePath("bench.conf"));
    FakeSecretStore secrets;
    UserSettings settings(defaults, secrets);
    settings.setSelectedAIProvider("anthropic");
    settings.setAnthropicAPIKey("sk-bench");
    for (auto _ : state) {
        // Named values: DoNotOptimize of a temporary (a const reference) is deprecated.
        QString provider = settings.selectedAIProvider();
        benchmark::DoNotOptimize(provider);
        auto model = settings.anthropicModel();
        benchmark::DoNotOptimize(model);
        auto key = settings.loadFromKeychain(*UserSettings::apiKeyAccount(provider));
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_ReadProviderSettings);

// Opening the settings window and showing each pane once, with the keys read from the session's
// keyring (run it under scripts/test-env, whose keyring is private): what a user waits for when
// clicking through the sidebar.
static void BM_OpenWindowAndShowEachPane(benchmark::State& state) {
    QTemporaryDir dir;
    Defaults defaults(dir.filePath("bench.conf"));
    UserSettings settings(defaults, SecretStore::shared());
    testsupport::IdleRecognizer recognizer;
    testsupport::FakeFocus desktop;
    VantiroService service(testsupport::serviceParts(settings, defaults, recognizer, desktop));
    for (auto _ : state) {
        SettingsView window(service, SettingOption::general, &defaults);
        window.resize(SettingsView::windowWidth, SettingsView::windowHeight);
        window.show();
        for (SettingOption option : SettingOptions::allCases()) {
            window.select(option);
            QApplication::processEvents();
        }
        auto pane = window.currentPane();
        benchmark::DoNotOptimize(pane);
    }
}
BENCHMARK(BM_OpenWindowAndShowEachPane)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
