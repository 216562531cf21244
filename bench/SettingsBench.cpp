#include "FakeSecretStore.h"
#include "platform/Defaults.h"
#include "shell/UserSettings.h"

#include <QCoreApplication>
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
        const QString provider = settings.selectedAIProvider();
        benchmark::DoNotOptimize(provider);
        benchmark::DoNotOptimize(settings.anthropicModel());
        benchmark::DoNotOptimize(settings.loadFromKeychain(*UserSettings::apiKeyAccount(provider)));
    }
}
BENCHMARK(BM_ReadProviderSettings);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
