/*
 * Turns speech samples into text with PocketSphinx, using a model folder chosen by locale. For
 * live speech, RecognitionRequest queues converted chunks, a worker thread takes them until the
 * audio ends or the task is cancelled, and the result is posted to the main thread. Recorded
 * samples go through decode on the caller's own thread. Both paths take a decoder from the shared
 * DecoderPool and hand it back through finished, so a decoder has one user at a time and serves
 * one utterance.
 */
#include "VTSTT/SpeechRecognizer.h"
#include "platform/Workers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent>

#include <pocketsphinx.h>

#include <algorithm>
#include <cmath>
#include <map>

#ifndef VANTIRO_POCKETSPHINX_MODELDIR
#define VANTIRO_POCKETSPHINX_MODELDIR "/usr/share/pocketsphinx/model"
#endif

// A grammar replaces the language model; the two are not passed together. DecoderPool also builds
// its key from this list, so a setting that changes decoding must appear here, or configurations
// that differ in it would share a decoder.
QStringList RecognizerConfig::decoderArguments() const {
    QStringList args{QStringLiteral("-hmm"), acousticModel, QStringLiteral("-dict"), dictionary};
    if (!grammar.isEmpty())
        args << QStringLiteral("-jsgf") << grammar;
    else
        args << QStringLiteral("-lm") << languageModel;
    args << QStringLiteral("-logfn") << QStringLiteral("/dev/null");
    return args;
}

// --- request

void RecognitionRequest::append(const float* samples, std::size_t count) {
    // Converted before the lock is taken, so the decoding thread is not held up by the arithmetic.
    std::vector<std::int16_t> chunk(count);
    for (std::size_t i = 0; i < count; ++i) {
        const float scaled = std::nearbyint(samples[i] * 32768.0f);
        // Full scale is uneven in 16 bits: 1.0 scales to 32768 and is clamped to 32767, while -1.0
        // gives exactly -32768. Without the clamp, the cast of a louder sample would be out of
        // range.
        chunk[i] = static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
    }
    {
        std::lock_guard lock(m_mutex);
        if (m_ended)
            return;
        m_chunks.push_back(std::move(chunk));
    }
    m_ready.notify_all();
}

void RecognitionRequest::endAudio() {
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
    }
    m_ready.notify_all();
}

bool RecognitionRequest::audioEnded() const {
    std::lock_guard lock(m_mutex);
    return m_ended;
}

// Blocks until there is a chunk, the end of the audio or a cancellation. Chunks queued before
// endAudio are still handed out, and false comes after the last of them; a cancellation gives
// false at once and leaves the rest in the queue.
bool RecognitionRequest::takeChunk(std::vector<std::int16_t>& chunk, const std::atomic<bool>& cancelled) {
    std::unique_lock lock(m_mutex);
    m_ready.wait(lock, [&] { return !m_chunks.empty() || m_ended || cancelled.load(); });
    if (cancelled.load() || m_chunks.empty())
        return false;
    chunk = std::move(m_chunks.front());
    m_chunks.pop_front();
    return true;
}

// The empty locked block closes a gap: cancel sets its flag without this mutex, so a waiter could
// have tested the flag but not yet gone to sleep. Taking the lock waits until it sleeps, and the
// notification then reaches it.
void RecognitionRequest::wake() {
    { std::lock_guard lock(m_mutex); }
    m_ready.notify_all();
}

void RecognitionTask::cancel() {
    // Set before the wake-up, because the woken thread tests this flag and would otherwise go back
    // to sleep.
    m_cancelled = true;
    if (m_request)
        m_request->wake();
}

// --- decoders

namespace {

// Fresh decoders by configuration. A decoder adapts to what it heard (cepstral mean, noise
// estimate), so one that has decoded an utterance is freed and a fresh one loaded in its place:
// every utterance decodes the same way whatever came before it.
class DecoderPool {
public:
    static DecoderPool& shared() {
        static DecoderPool pool;
        return pool;
    }
    ~DecoderPool() {
        for (auto& [key, decoder] : m_spare)
            ps_free(decoder);
    }
    // Removes the spare from the pool and gives it to the caller, who must pass it to finished.
    // With no spare it loads one on the calling thread, outside m_mutex so that other
    // configurations are not held up.
    ps_decoder_t* take(const RecognizerConfig& config, QString& error) {
        {
            std::lock_guard lock(m_mutex);
            auto it = m_spare.find(key(config));
            if (it != m_spare.end()) {
                ps_decoder_t* decoder = it->second;
                m_spare.erase(it);
                return decoder;
            }
        }
        return load(config, error);
    }
    // Frees a used decoder and loads the next one (on the caller's thread) unless one is ready.
    void finished(const RecognizerConfig& config, ps_decoder_t* decoder) {
        ps_free(decoder);
        prepare(config);
    }
    void prepare(const RecognizerConfig& config) {
        {
            std::lock_guard lock(m_mutex);
            if (m_spare.count(key(config)))
                return;
        }
        QString error;
        ps_decoder_t* fresh = load(config, error);
        // A failed load goes unreported here; the next take tries again and passes the message to
        // its caller.
        if (!fresh)
            return;
        std::lock_guard lock(m_mutex);
        // Two threads may both have found no spare and loaded one. emplace keeps the first, and
        // the second is freed here.
        if (!m_spare.emplace(key(config), fresh).second)
            ps_free(fresh);
    }

private:
    static QString key(const RecognizerConfig& config) { return config.decoderArguments().join(QChar(0)); }
    static ps_decoder_t* load(const RecognizerConfig& config, QString& error) {
        // Owns the bytes that argv points into, so it must live until the arguments have been
        // parsed.
        QList<QByteArray> storage;
        for (const QString& arg : config.decoderArguments())
            storage.append(arg.toLocal8Bit());
        std::vector<char*> argv;
        for (QByteArray& arg : storage)
            argv.push_back(arg.data());
        // The library's set-up sets its one process-wide log file (closing the previous one): two
        // decoders set up at once on two threads closed the same file twice.
        static std::mutex settingUp;
        std::lock_guard lock(settingUp);
        cmd_ln_t* cmdln = cmd_ln_parse_r(nullptr, ps_args(), static_cast<int32>(argv.size()), argv.data(), FALSE);
        if (!cmdln) {
            error = QStringLiteral("invalid speech model configuration");
            return nullptr;
        }
        ps_decoder_t* decoder = ps_init(cmdln);
        // The decoder keeps its own reference to the configuration, so this gives up ours, whether
        // or not ps_init succeeded.
        cmd_ln_free_r(cmdln);
        if (!decoder)
            error = QStringLiteral("the speech model in %1 could not be loaded")
                        .arg(QFileInfo(config.acousticModel).path());
        return decoder;
    }

    std::mutex m_mutex;
    std::map<QString, ps_decoder_t*> m_spare;
};

} // namespace

QString SpeechRecognizer::defaultModelDirectory() {
    return QStringLiteral(VANTIRO_POCKETSPHINX_MODELDIR);
}

namespace {
// The installed model of a language, the locale's own territory first ("en-us" for en_US).
std::optional<RecognizerConfig> configForLanguage(const QString& language, const QString& exact,
                                                  const QString& modelDirectory) {
    QDir root(modelDirectory);
    QStringList candidates;
    // The hyphen keeps longer codes apart: "en" accepts "en" and "en-us" but not "eng".
    for (const QString& entry : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        if (entry.toLower() == language || entry.toLower().startsWith(language + QLatin1Char('-')))
            candidates.append(entry);
    // Moves an exact match to the front and, being stable, leaves the others in name order: for
    // "en-us", the list en-gb, en-in, en-us becomes en-us, en-gb, en-in.
    std::stable_sort(candidates.begin(), candidates.end(), [&exact](const QString& a, const QString& b) {
        return (a.toLower() == exact) > (b.toLower() == exact);
    });
    for (const QString& name : candidates) {
        QDir dir(root.filePath(name));
        RecognizerConfig config;
        config.language = language;
        // The folder's name is repeated inside it: en-us/en-us is the acoustic model and
        // en-us/en-us.lm.bin the language model. The dictionary is the first *.dict file by name.
        config.acousticModel = dir.filePath(name);
        config.languageModel = dir.filePath(name + QStringLiteral(".lm.bin"));
        const QStringList dicts = dir.entryList({QStringLiteral("*.dict")}, QDir::Files, QDir::Name);
        // An incomplete folder is passed over, so a later candidate can still serve the language.
        if (!QFileInfo(config.acousticModel).isDir() || !QFileInfo::exists(config.languageModel) || dicts.isEmpty())
            continue;
        config.dictionary = dir.filePath(dicts.first());
        return config;
    }
    return std::nullopt;
}
} // namespace

// For de_DE the language is "de" and the exact name "de-de". Without a complete German model the
// search is repeated for English, so a locale can get a recogniser of another language.
std::optional<RecognizerConfig> SpeechRecognizer::configForLocale(const QLocale& locale,
                                                                  const QString& modelDirectory) {
    const QString language = QLocale::languageToCode(locale.language()).toLower();
    // The C locale (LANG=C.UTF-8) names no language at all.
    if (!language.isEmpty() && locale.language() != QLocale::C) {
        // Folders are named like "en-us"; prefer the locale's own territory.
        const QString exact = locale.name().toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
        if (auto config = configForLanguage(language, exact, modelDirectory))
            return config;
    }
    // As the system recogniser does: the locale's own, else American English's.
    return configForLanguage(QStringLiteral("en"), QStringLiteral("en-us"), modelDirectory);
}

std::shared_ptr<SpeechRecognizer> SpeechRecognizer::forLocale(const QLocale& locale, const QString& modelDirectory) {
    if (auto config = configForLocale(locale, modelDirectory))
        return std::make_shared<SpeechRecognizer>(*config);
    return nullptr;
}

void SpeechRecognizer::prepare() {
    DecoderPool::shared().prepare(m_config);
}

// No value means that no decoder could be loaded; an empty string means that the decoder ran and
// recognised nothing.
std::optional<QString> SpeechRecognizer::decode(const std::vector<std::int16_t>& samples, std::size_t chunkSamples,
                                                double* endSeconds) const {
    QString error;
    ps_decoder_t* decoder = DecoderPool::shared().take(m_config, error);
    if (!decoder)
        return std::nullopt;
    ps_start_utt(decoder);
    // A chunk size of 0 feeds everything in one call. With 16,000 samples and chunks of 6,000 the
    // calls get 6,000, 6,000 and 4,000. For empty input the step may be 0, but the loop is not
    // entered.
    const std::size_t step = chunkSamples > 0 ? chunkSamples : samples.size();
    for (std::size_t offset = 0; offset < samples.size(); offset += step)
        ps_process_raw(decoder, samples.data() + offset, std::min(step, samples.size() - offset), FALSE, FALSE);
    // Started after the last samples went in, so endSeconds covers finishing the utterance and
    // fetching its text, not the whole decoding.
    QElapsedTimer clock;
    clock.start();
    ps_end_utt(decoder);
    const char* hyp = ps_get_hyp(decoder, nullptr);
    // Copied out because the hypothesis belongs to the decoder, which finished frees below.
    QString text = hyp ? QString::fromUtf8(hyp) : QString();
    if (endSeconds)
        *endSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    DecoderPool::shared().finished(m_config, decoder);
    return text;
}

std::shared_ptr<RecognitionTask> SpeechRecognizer::recognitionTask(std::shared_ptr<RecognitionRequest> request,
                                                                   QObject* context, ResultHandler handler) {
    auto task = std::make_shared<RecognitionTask>();
    task->m_request = request;
    QPointer<QObject> target(context);
    const RecognizerConfig config = m_config;
    // Delivered on the main thread, only while the context lives and the task is not cancelled.
    auto post = [task, target, handler](std::optional<RecognitionResultValue> result,
                                        std::optional<RecognitionErrorValue> error) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [task, target, handler, result, error] {
                // Tested at delivery and not when posting: the context may be destroyed, or the
                // task cancelled, while the call waits in the main thread's queue.
                if (target && !task->isCancelled())
                    handler(result, error);
            },
            Qt::QueuedConnection);
    };
    (void)QtConcurrent::run(workers(), [task, request, config, post] {
        QString loadError;
        ps_decoder_t* decoder = DecoderPool::shared().take(config, loadError);
        if (!decoder) {
            post(std::nullopt, RecognitionErrorValue{QStringLiteral("PocketSphinx"), 1, loadError});
            return;
        }
        ps_start_utt(decoder);
        std::vector<std::int16_t> chunk;
        // Audio is searched as it arrives, so little work is left when it ends. A cancellation
        // also ends this loop, and the utterance is still closed and the decoder handed back.
        while (request->takeChunk(chunk, task->m_cancelled))
            ps_process_raw(decoder, chunk.data(), chunk.size(), FALSE, FALSE);
        ps_end_utt(decoder);
        const char* hyp = ps_get_hyp(decoder, nullptr);
        const QString text = hyp ? QString::fromUtf8(hyp) : QString();
        if (!task->isCancelled())
            post(RecognitionResultValue{text, true}, std::nullopt);
        DecoderPool::shared().finished(config, decoder); // the result does not wait for the next decoder
    });
    return task;
}
