// The local Whisper engine over sherpa-onnx's offline recogniser, loaded with dlopen on first
// use so that nothing of onnxruntime is mapped before the first recognition.
#include "SherpaOnnxApi.h"

#include "VTSTT/WhisperModel.h"

#include <QFileInfo>

#include <dlfcn.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace {

// Being [[noreturn]] matters to the callers: loadApi and decode go straight on after a failed
// check, with no return of their own, and would otherwise use a null handle or stream.
[[noreturn]] void fail(const QString& what) {
    throw WhisperModelError(what.toStdString());
}

// Loaded once per process and kept: onnxruntime's threads and globals do not survive unloading.
const sherpa::Api& loadApi(const QString& folder) {
    static std::mutex mutex;
    static std::optional<sherpa::Api> api;
    static QString loadedFrom;
    std::lock_guard lock(mutex);
    // After the first success the folder argument has no effect: a later call naming another
    // folder gets the functions already loaded. A failed attempt leaves api empty, so the next
    // call tries again.
    if (api)
        return *api;
    const QString path = folder + QStringLiteral("/libsherpa-onnx-c-api.so");
    if (!QFileInfo(path).isFile())
        fail(QStringLiteral("the Whisper engine's library is not installed (%1)").arg(path));
    // RTLD_NOW resolves the library's undefined functions here, so a missing dependency fails at
    // loading and not in the middle of a recognition. RTLD_LOCAL keeps its symbols from being used
    // to resolve those of libraries loaded later.
    void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        fail(QStringLiteral("the Whisper engine's library does not load: %1").arg(QString::fromLocal8Bit(dlerror())));
    sherpa::Api found{};
    bool complete = true;
    // Casts the symbol to the type of the field it fills, so the signature comes from Api alone. A
    // missing name is remembered and the binding goes on; the result is judged once, below.
    auto bind = [&](auto& function, const char* name) {
        void* symbol = dlsym(handle, name);
        complete = complete && symbol;
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(symbol);
    };
    bind(found.GetVersionStr, "SherpaOnnxGetVersionStr");
    bind(found.CreateOfflineRecognizer, "SherpaOnnxCreateOfflineRecognizer");
    bind(found.OfflineRecognizerSetConfig, "SherpaOnnxOfflineRecognizerSetConfig");
    bind(found.DestroyOfflineRecognizer, "SherpaOnnxDestroyOfflineRecognizer");
    bind(found.CreateOfflineStream, "SherpaOnnxCreateOfflineStream");
    bind(found.DestroyOfflineStream, "SherpaOnnxDestroyOfflineStream");
    bind(found.AcceptWaveformOffline, "SherpaOnnxAcceptWaveformOffline");
    bind(found.DecodeOfflineStream, "SherpaOnnxDecodeOfflineStream");
    bind(found.GetOfflineStreamResult, "SherpaOnnxGetOfflineStreamResult");
    bind(found.DestroyOfflineRecognizerResult, "SherpaOnnxDestroyOfflineRecognizerResult");
    // This test must come before the version check, which already calls through one of the
    // pointers just bound.
    if (!complete) {
        dlclose(handle);
        fail(QStringLiteral("the Whisper engine's library lacks functions this program calls"));
    }
    // Our structure layouts are this version's.
    const QString version = QString::fromUtf8(found.GetVersionStr());
    if (version != QLatin1String(sherpa::kVersion)) {
        dlclose(handle);
        fail(QStringLiteral("the Whisper engine's library is version %1; this program needs %2")
                 .arg(version, QLatin1String(sherpa::kVersion)));
    }
    api = found;
    loadedFrom = folder;
    return *api;
}

// Whisper reads at most 30 seconds at a time (the library keeps the first 30 s and drops the
// rest): longer recordings are transcribed window by window.
constexpr int kWindowSamples = 28 * 16000;

// Keeps one recogniser for its whole life and sets language and task anew before each window. That
// makes the recogniser shared mutable state, which m_mutex guards together with the remembered
// detection.
class SherpaTranscriber final : public WhisperTranscriber {
public:
    // Members are initialised in the order of their declaration, so m_files must stay declared
    // before the three path strings built from it. A thread count of 0 or less becomes 1.
    SherpaTranscriber(const sherpa::Api& api, WhisperModelFiles files, WhisperModelInfo info, int threads)
        : m_api(api), m_files(std::move(files)), m_info(std::move(info)),
          m_encoder(QFile::encodeName(m_files.encoder()).toStdString()),
          m_decoder(QFile::encodeName(m_files.decoder()).toStdString()),
          m_tokens(QFile::encodeName(m_files.tokens()).toStdString()), m_threads(std::max(1, threads)) {
        const sherpa::OfflineRecognizerConfig config = makeConfig("", "transcribe");
        try {
            m_recognizer = m_api.CreateOfflineRecognizer(&config);
        } catch (const std::exception& e) {
            fail(QStringLiteral("the Whisper model does not load: %1").arg(QString::fromUtf8(e.what())));
        } catch (...) {
            fail(QStringLiteral("the Whisper model does not load"));
        }
        // A constructor that throws does not run the destructor; at this point there is no
        // recogniser to destroy.
        if (!m_recognizer)
            fail(QStringLiteral("the Whisper engine refused the model's configuration"));
    }
    ~SherpaTranscriber() override {
        if (m_recognizer)
            m_api.DestroyOfflineRecognizer(m_recognizer);
    }

    // Joins the windows' texts into one result. An empty language asks the engine to detect it,
    // and this happens for a detection request, for no options and for a language the model does
    // not list.
    std::vector<TranscriptionResult> transcribe(const std::vector<float>& samples,
                                                const std::optional<DecodingOptions>& options) override {
        std::string language;
        std::string task = "transcribe";
        bool detectOnly = false;
        if (options) {
            if (options->task != QLatin1String("transcribe") && options->task != QLatin1String("translate"))
                fail(QStringLiteral("unknown task \"%1\"").arg(options->task));
            task = options->task.toStdString();
            // A language the model does not know would end the process: detect instead.
            if (!options->detectLanguage && options->language && m_info.languageCodes.contains(*options->language))
                language = options->language->toStdString();
            detectOnly = options->detectLanguage;
        }
        // Held through all windows: another call's configuration set between two of them would
        // change the language or task halfway through the recording.
        std::lock_guard lock(m_mutex);
        // The detection pass already transcribed in the language it found (greedy decoding, the
        // same prompt): a second pass over the same samples in that language gives that text
        // again, so it is not computed twice.
        const std::size_t fingerprint = std::hash<std::string_view>{}(
            std::string_view(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float)));
        // The size is compared as well as the hash, and task and language must also agree. For
        // example, after detection found "de" in a 10-second clip, a request for the same samples
        // in "de" is answered from memory. The stored result is moved out, so it answers one
        // request.
        if (!detectOnly && m_detected && m_detected->fingerprint == fingerprint && m_detected->size == samples.size() &&
            m_detected->task == task && m_detected->result.language.toStdString() == language)
            return {std::exchange(m_detected, std::nullopt)->result};
        m_detected.reset();
        const sherpa::OfflineRecognizerConfig config = makeConfig(language.c_str(), task.c_str());
        TranscriptionResult result;
        // Detection needs the first window only.
        const std::size_t end = detectOnly ? std::min<std::size_t>(samples.size(), kWindowSamples) : samples.size();
        std::size_t begin = 0;
        // A 70-second recording has 1,120,000 samples and gives windows of 448,000, 448,000 and
        // 224,000. The test stands at the end, so an empty recording still makes one pass, with a
        // count of 0.
        do {
            const std::size_t count = std::min<std::size_t>(end - begin, kWindowSamples);
            TranscriptionResult window = decode(config, samples.data() + begin, count);
            // The first window that reports a language decides it for the whole recording; later
            // windows do not change it.
            if (result.language.isEmpty())
                result.language = window.language;
            // Windows holding nothing but white space are left out, so silence adds no doubled
            // spaces.
            if (!window.text.trimmed().isEmpty())
                result.text += (result.text.isEmpty() ? QString() : QStringLiteral(" ")) + window.text.trimmed();
            begin += count;
        } while (begin < end);
        // Remembered only when the detected window was the whole recording. A 20-second clip
        // (320,000 samples) qualifies; one of 40 seconds (640,000) was cut at 448,000, and its
        // text is incomplete.
        if (detectOnly && end == samples.size())
            m_detected = Detected{fingerprint, samples.size(), task, result};
        return {result};
    }

private:
    // The result borrows its strings: the paths from this object's members, language and task from
    // the caller, who must keep them alive while the configuration is in use.
    sherpa::OfflineRecognizerConfig makeConfig(const char* language, const char* task) const {
        sherpa::OfflineRecognizerConfig config{};
        config.feat_config.sample_rate = 16000;
        config.feat_config.feature_dim = 80;
        config.model_config.whisper.encoder = m_encoder.c_str();
        config.model_config.whisper.decoder = m_decoder.c_str();
        config.model_config.whisper.language = language;
        config.model_config.whisper.task = task;
        config.model_config.tokens = m_tokens.c_str();
        config.model_config.num_threads = m_threads;
        config.model_config.provider = "cpu";
        config.decoding_method = "greedy_search";
        return config;
    }

    // Decodes one window on a fresh stream. The caller must hold m_mutex, since the configuration
    // is set on the shared recogniser first.
    TranscriptionResult decode(const sherpa::OfflineRecognizerConfig& config, const float* samples, std::size_t count) {
        // Declared outside the try block so that every handler can release whatever had been made
        // when the failure came.
        const sherpa::OfflineStream* stream = nullptr;
        const sherpa::OfflineRecognizerResult* raw = nullptr;
        TranscriptionResult result;
        try {
            m_api.OfflineRecognizerSetConfig(m_recognizer, &config);
            stream = m_api.CreateOfflineStream(m_recognizer);
            if (!stream)
                fail(QStringLiteral("the Whisper engine made no stream"));
            // The cast cannot overflow: transcribe passes at most 448,000 samples.
            m_api.AcceptWaveformOffline(stream, 16000, samples, static_cast<int32_t>(count));
            m_api.DecodeOfflineStream(m_recognizer, stream);
            raw = m_api.GetOfflineStreamResult(stream);
            if (raw) {
                result.text = QString::fromUtf8(raw->text ? raw->text : "");
                result.language = QString::fromUtf8(raw->lang ? raw->lang : "");
            }
        } catch (const WhisperModelError&) {
            // Rethrown as it is, so the message about the missing stream is not wrapped in a
            // second one by the handlers below.
            release(stream, raw);
            throw;
        } catch (const std::exception& e) {
            release(stream, raw);
            fail(QStringLiteral("the Whisper engine failed: %1").arg(QString::fromUtf8(e.what())));
        } catch (...) {
            release(stream, raw);
            fail(QStringLiteral("the Whisper engine failed"));
        }
        release(stream, raw);
        return result;
    }

    void release(const sherpa::OfflineStream* stream, const sherpa::OfflineRecognizerResult* raw) {
        if (raw)
            m_api.DestroyOfflineRecognizerResult(raw);
        if (stream)
            m_api.DestroyOfflineStream(stream);
    }

    // Refers to the static object in loadApi, which is not replaced once it is set.
    const sherpa::Api& m_api;
    WhisperModelFiles m_files;
    WhisperModelInfo m_info;
    std::string m_encoder, m_decoder, m_tokens;
    int m_threads;
    std::mutex m_mutex;
    const sherpa::OfflineRecognizer* m_recognizer = nullptr;
    struct Detected {
        std::size_t fingerprint;
        std::size_t size;
        std::string task;
        TranscriptionResult result;
    };
    std::optional<Detected> m_detected;
};

} // namespace

std::shared_ptr<WhisperTranscriber> createSherpaTranscriber(const WhisperModelFiles& files,
                                                            const QString& libraryFolder, int threads) {
    // The model is checked before the library is loaded, so a check that throws leaves the engine
    // unmapped.
    WhisperModelInfo info = checkWhisperModel(files);
    const sherpa::Api& api = loadApi(libraryFolder);
    return std::make_shared<SherpaTranscriber>(api, files, std::move(info), threads);
}
