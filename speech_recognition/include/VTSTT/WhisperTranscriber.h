#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The decoding options of one transcription pass.
struct DecodingOptions {
    QString task = QStringLiteral("transcribe");
    bool verbose = false;
    double temperature = 0.0;
    double temperatureIncrementOnFallback = 0.2;
    int temperatureFallbackCount = 5;
    int sampleLength = 224;
    int topK = 5;
    bool usePrefillPrompt = true;
    bool usePrefillCache = true;
    bool skipSpecialTokens = false;
    bool withoutTimestamps = false;
    bool wordTimestamps = false;
    std::optional<double> maxInitialTimestamp;
    std::optional<int> maxWindowSeek;
    std::vector<double> clipTimestamps;
    double windowClipTime = 1.0;
    std::optional<std::vector<int>> promptTokens;
    std::optional<std::vector<int>> prefixTokens;
    bool suppressBlank = false;
    std::vector<int> suppressTokens;
    double compressionRatioThreshold = 2.4;
    double logProbThreshold = -1.0;
    double firstTokenLogProbThreshold = -1.5;
    double noSpeechThreshold = 0.6;
    int concurrentWorkerCount = 16;
    std::optional<QString> chunkingStrategy;
    std::optional<QString> language;
    bool detectLanguage = false;
};

struct TranscriptionResult {
    QString text;
    QString language;
};

// How the engine instance is made: model "small", the engine's own storage and repository,
// downloads allowed, in the foreground, its log at the informational level.
struct WhisperConfiguration {
    QString model = QStringLiteral("small");
    bool download = true;
    bool backgroundDownload = false;
    QString logLevel = QStringLiteral("info");
    // The model's folder; empty: the data folder's (whisperModelFolder).
    QString folder;
};

// One loaded on-device Whisper engine. Calls block and may throw std::exception (what() is the
// description); they are made off the main thread.
class WhisperTranscriber {
public:
    virtual ~WhisperTranscriber() = default;
    virtual std::vector<TranscriptionResult> transcribe(const std::vector<float>& samples,
                                                        const std::optional<DecodingOptions>& options) = 0;
};

// Makes an instance (may download the model); blocks, may throw.
using WhisperTranscriberFactory = std::function<std::shared_ptr<WhisperTranscriber>(const WhisperConfiguration&)>;

// This build's factory: sherpa-onnx's offline recogniser over the model in the data folder,
// loaded from the program's private libraries on first use.
std::shared_ptr<WhisperTranscriber> createBuiltInTranscriber(const WhisperConfiguration& configuration);
QString whisperModelFolder(const QString& model);
