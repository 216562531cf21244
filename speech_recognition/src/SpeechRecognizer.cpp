#include "VTSTT/SpeechRecognizer.h"

#include <QDir>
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
    std::vector<std::int16_t> chunk(count);
    for (std::size_t i = 0; i < count; ++i) {
        const float scaled = std::nearbyint(samples[i] * 32768.0f);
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

bool RecognitionRequest::takeChunk(std::vector<std::int16_t>& chunk, const std::atomic<bool>& cancelled) {
    std::unique_lock lock(m_mutex);
    m_ready.wait(lock, [&] { return !m_chunks.empty() || m_ended || cancelled.load(); });
    if (cancelled.load() || m_chunks.empty())
        return false;
    chunk = std::move(m_chunks.front());
    m_chunks.pop_front();
    return true;
}

void RecognitionRequest::wake() {
    { std::lock_guard lock(m_mutex); }
    m_ready.notify_all();
}

void RecognitionTask::cancel() {
    m_cancelled = true;
    if (m_request)
        m_request->wake();
}

// --- decoders

namespace {

// Decoders by configuration, kept for the life of the process.
class DecoderPool {
public:
    static DecoderPool& shared() {
        static DecoderPool pool;
        return pool;
    }
    ~DecoderPool() {
        for (auto& [key, decoders] : m_idle)
            for (ps_decoder_t* decoder : decoders)
                ps_free(decoder);
    }
    ps_decoder_t* take(const RecognizerConfig& config, QString& error) {
        const QString key = config.decoderArguments().join(QChar(0));
        {
            std::lock_guard lock(m_mutex);
            auto& idle = m_idle[key];
            if (!idle.empty()) {
                ps_decoder_t* decoder = idle.back();
                idle.pop_back();
                return decoder;
            }
        }
        QList<QByteArray> storage;
        std::vector<char*> argv;
        for (const QString& arg : config.decoderArguments()) {
            storage.append(arg.toLocal8Bit());
        }
        for (QByteArray& arg : storage)
            argv.push_back(arg.data());
        cmd_ln_t* cmdln = cmd_ln_parse_r(nullptr, ps_args(), static_cast<int32>(argv.size()), argv.data(), FALSE);
        if (!cmdln) {
            error = QStringLiteral("invalid speech model configuration");
            return nullptr;
        }
        ps_decoder_t* decoder = ps_init(cmdln);
        cmd_ln_free_r(cmdln);
        if (!decoder)
            error = QStringLiteral("the speech model in %1 could not be loaded")
                        .arg(QFileInfo(config.acousticModel).path());
        return decoder;
    }
    void give(const RecognizerConfig& config, ps_decoder_t* decoder) {
        std::lock_guard lock(m_mutex);
        m_idle[config.decoderArguments().join(QChar(0))].push_back(decoder);
    }

private:
    std::mutex m_mutex;
    std::map<QString, std::vector<ps_decoder_t*>> m_idle;
};

} // namespace

QString SpeechRecognizer::defaultModelDirectory() {
    return QStringLiteral(VANTIRO_POCKETSPHINX_MODELDIR);
}

std::optional<RecognizerConfig> SpeechRecognizer::configForLocale(const QLocale& locale,
                                                                  const QString& modelDirectory) {
    const QString language = QLocale::languageToCode(locale.language()).toLower();
    if (language.isEmpty() || locale.language() == QLocale::C)
        return std::nullopt;
    // Folders are named like "en-us"; prefer the locale's own territory.
    const QString exact = locale.name().toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
    QDir root(modelDirectory);
    QStringList candidates;
    for (const QString& entry : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        if (entry.toLower() == language || entry.toLower().startsWith(language + QLatin1Char('-')))
            candidates.append(entry);
    std::stable_sort(candidates.begin(), candidates.end(), [&exact](const QString& a, const QString& b) {
        return (a.toLower() == exact) > (b.toLower() == exact);
    });
    for (const QString& name : candidates) {
        QDir dir(root.filePath(name));
        RecognizerConfig config;
        config.language = language;
        config.acousticModel = dir.filePath(name);
        config.languageModel = dir.filePath(name + QStringLiteral(".lm.bin"));
        const QStringList dicts = dir.entryList({QStringLiteral("*.dict")}, QDir::Files, QDir::Name);
        if (!QFileInfo(config.acousticModel).isDir() || !QFileInfo::exists(config.languageModel) || dicts.isEmpty())
            continue;
        config.dictionary = dir.filePath(dicts.first());
        return config;
    }
    return std::nullopt;
}

std::shared_ptr<SpeechRecognizer> SpeechRecognizer::forLocale(const QLocale& locale, const QString& modelDirectory) {
    if (auto config = configForLocale(locale, modelDirectory))
        return std::make_shared<SpeechRecognizer>(*config);
    return nullptr;
}

void SpeechRecognizer::prepare() {
    QString error;
    if (ps_decoder_t* decoder = DecoderPool::shared().take(m_config, error))
        DecoderPool::shared().give(m_config, decoder);
}

std::optional<QString> SpeechRecognizer::decode(const std::vector<std::int16_t>& samples,
                                                std::size_t chunkSamples) const {
    QString error;
    ps_decoder_t* decoder = DecoderPool::shared().take(m_config, error);
    if (!decoder)
        return std::nullopt;
    ps_start_utt(decoder);
    const std::size_t step = chunkSamples > 0 ? chunkSamples : samples.size();
    for (std::size_t offset = 0; offset < samples.size(); offset += step)
        ps_process_raw(decoder, samples.data() + offset, std::min(step, samples.size() - offset), FALSE, FALSE);
    ps_end_utt(decoder);
    const char* hyp = ps_get_hyp(decoder, nullptr);
    QString text = hyp ? QString::fromUtf8(hyp) : QString();
    DecoderPool::shared().give(m_config, decoder);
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
                if (target && !task->isCancelled())
                    handler(result, error);
            },
            Qt::QueuedConnection);
    };
    (void)QtConcurrent::run([task, request, config, post] {
        QString loadError;
        ps_decoder_t* decoder = DecoderPool::shared().take(config, loadError);
        if (!decoder) {
            post(std::nullopt, RecognitionErrorValue{QStringLiteral("PocketSphinx"), 1, loadError});
            return;
        }
        ps_start_utt(decoder);
        std::vector<std::int16_t> chunk;
        while (request->takeChunk(chunk, task->m_cancelled))
            ps_process_raw(decoder, chunk.data(), chunk.size(), FALSE, FALSE);
        ps_end_utt(decoder);
        const char* hyp = ps_get_hyp(decoder, nullptr);
        const QString text = hyp ? QString::fromUtf8(hyp) : QString();
        DecoderPool::shared().give(config, decoder);
        if (task->isCancelled())
            return;
        post(RecognitionResultValue{text, true}, std::nullopt);
    });
    return task;
}
