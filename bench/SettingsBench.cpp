#include "FakeFrontWindow.h"
#include "FakeKeySynth.h"
#include "FakeMenuProbe.h"
#include "FakePasteboard.h"
#include "FakeSecretStore.h"
#include "FakeSourceLookup.h"
#include "focus/DocumentReader.h"
#include "focus/Focus.h"
#include "platform/Defaults.h"
#include "session/VantiroService.h"
#include "settings/SettingsView.h"
#include "shell/UserSettings.h"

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
        const QString provider = settings.selectedAIProvider();
        benchmark::DoNotOptimize(provider);
        benchmark::DoNotOptimize(settings.anthropicModel());
        benchmark::DoNotOptimize(settings.loadFromKeychain(*UserSettings::apiKeyAccount(provider)));
    }
}
BENCHMARK(BM_ReadProviderSettings);

namespace {
class IdleRecognizer final : public SpeechRecognition {
public:
    QCoro::Task<> initialize() override { co_return; }
    void startListening() override {}
    void stopListening() override {}
    void cancelListening() override {}
    void setOnRecognitionComplete(ResultCallback) override {}
};

class NoDocuments final : public DocumentReader {
public:
    QCoro::Task<QString> readWebPage(QUrl, std::stop_token) override { co_return QString(); }
    QCoro::Task<QString> readFile(QUrl) override { co_return QString(); }
};
} // namespace

// Opening the settings window and showing each pane once, with the keys read from the session's
// keyring (run it under scripts/test-env, whose keyring is private): what a user waits for when
// clicking through the sidebar.
static void BM_OpenWindowAndShowEachPane(benchmark::State& state) {
    QTemporaryDir dir;
    Defaults defaults(dir.filePath("bench.conf"));
    UserSettings settings(defaults, SecretStore::shared());
    IdleRecognizer recognizer;
    FakePasteboard pasteboard;
    FakeFrontWindow frontWindow;
    FakeMenuProbe menuProbe;
    FakeSourceLookup lookup;
    FakeKeySynth keys;
    NoDocuments documents;
    Focus focus{Focus::Services{&pasteboard, &frontWindow, &menuProbe, &lookup, &keys, &documents}};
    VantiroService::Parts parts;
    parts.userSettings = &settings;
    parts.defaults = &defaults;
    parts.speechRecognizer = &recognizer;
    parts.focus = &focus;
    parts.pasteboard = &pasteboard;
    parts.hotkeysAvailable = false;
    parts.playCue = [](const QString&) {};
    VantiroService service(std::move(parts));
    for (auto _ : state) {
        SettingsView window(service, SettingOption::general, &defaults);
        window.resize(SettingsView::windowWidth, SettingsView::windowHeight);
        window.show();
        for (SettingOption option : SettingOptions::allCases()) {
            window.select(option);
            QApplication::processEvents();
        }
        benchmark::DoNotOptimize(window.currentPane());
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
