#pragma once

#include <QLocale>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// What PocketSphinx decodes with: an acoustic model, a dictionary, and either a language model or
// a JSGF grammar.
struct RecognizerConfig {
    QString language; // e.g. "en"
    QString acousticModel;
    QString dictionary;
    QString languageModel;
    QString grammar; // a JSGF file; used instead of the language model when set

    // The decoder's command-line arguments (its log kept off stderr).
    QStringList decoderArguments() const;
};

// A buffer-fed request: the audio side appends, the decoder side takes chunk by chunk, in the
// chunks they were appended in.
class RecognitionRequest {
public:
    void append(const float* samples, std::size_t count); // any thread
    void endAudio();
    bool audioEnded() const;

    // Decoder side: blocks until a chunk, the end of the audio or a cancel; false when no chunk
    // is left.
    bool takeChunk(std::vector<std::int16_t>& chunk, const std::atomic<bool>& cancelled);
    void wake();

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::vector<std::int16_t>> m_chunks;
    bool m_ended = false;
};

struct RecognitionResultValue {
    QString bestTranscription;
    bool isFinal = false;
};

struct RecognitionErrorValue {
    QString domain;
    int code = 0;
    QString localizedDescription;
};

// A running recognition. Its handler is called on the context object's thread (the main
// thread); a cancelled task calls it no more.
class RecognitionTask {
public:
    void cancel();
    bool isCancelled() const { return m_cancelled.load(); }

private:
    friend class SpeechRecognizer;
    std::atomic<bool> m_cancelled{false};
    std::shared_ptr<RecognitionRequest> m_request;
};

// The system recogniser: PocketSphinx with a model for one language. Decoding runs on a worker
// thread; decoders are kept and reused, since loading a model takes a while.
class SpeechRecognizer {
public:
    using ResultHandler =
        std::function<void(std::optional<RecognitionResultValue>, std::optional<RecognitionErrorValue>)>;

    explicit SpeechRecognizer(RecognizerConfig config) : m_config(std::move(config)) {}

    // The recogniser for the locale's language, or none when no model for it is installed.
    static std::shared_ptr<SpeechRecognizer> forLocale(const QLocale& locale,
                                                       const QString& modelDirectory = defaultModelDirectory());
    static std::optional<RecognizerConfig> configForLocale(const QLocale& locale,
                                                           const QString& modelDirectory = defaultModelDirectory());
    // PocketSphinx's model folder (its pkg-config modeldir).
    static QString defaultModelDirectory();

    const RecognizerConfig& config() const { return m_config; }

    std::shared_ptr<RecognitionTask> recognitionTask(std::shared_ptr<RecognitionRequest> request, QObject* context,
                                                     ResultHandler handler);

    // Loads a decoder for this configuration ahead of the first recognition.
    void prepare();

    // The bare decoder: 16 kHz samples decoded on the calling thread as one utterance, fed in
    // chunks of `chunkSamples`; none when the model cannot be loaded.
    std::optional<QString> decode(const std::vector<std::int16_t>& samples, std::size_t chunkSamples) const;

private:
    RecognizerConfig m_config;
};
