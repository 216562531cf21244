#include "linux/EspeakSystemVoice.h"
#include "platform/Console.h"
#include "platform/PcmPlayer.h"
#include "platform/SystemVoice.h"

#include <QFuture>
#include <QLibrary>
#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <espeak-ng/speak_lib.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

struct EspeakVoice {
    QString identifier;
    QStringList languages; // in the voice file's order of preference
};

struct RenderJob {
    QByteArray* samples;
    const std::atomic<bool>* cancelled;
};

int collectSamples(short* wav, int count, espeak_EVENT* events) {
    auto* job = events ? static_cast<RenderJob*>(events->user_data) : nullptr;
    if (!job)
        return 0;
    if (wav && count > 0)
        job->samples->append(reinterpret_cast<const char*>(wav), qsizetype(count) * qsizetype(sizeof(short)));
    return job->cancelled->load() ? 1 : 0;
}

// The library's entry points, opened on first use: a process that never speaks with the system
// voice never maps espeak-ng or its audio libraries.
struct EspeakApi {
    decltype(&espeak_Initialize) initialize = nullptr;
    decltype(&espeak_SetSynthCallback) setSynthCallback = nullptr;
    decltype(&espeak_ListVoices) listVoices = nullptr;
    decltype(&espeak_SetVoiceByName) setVoiceByName = nullptr;
    decltype(&espeak_Synth) synth = nullptr;

    // The reason it cannot be used, or empty.
    QString open() {
        QLibrary library(QStringLiteral("espeak-ng"), 1);
        if (!library.load())
            return library.errorString();
        library.setLoadHints(QLibrary::PreventUnloadHint);
        initialize = reinterpret_cast<decltype(initialize)>(library.resolve("espeak_Initialize"));
        setSynthCallback = reinterpret_cast<decltype(setSynthCallback)>(library.resolve("espeak_SetSynthCallback"));
        listVoices = reinterpret_cast<decltype(listVoices)>(library.resolve("espeak_ListVoices"));
        setVoiceByName = reinterpret_cast<decltype(setVoiceByName)>(library.resolve("espeak_SetVoiceByName"));
        synth = reinterpret_cast<decltype(synth)>(library.resolve("espeak_Synth"));
        if (!initialize || !setSynthCallback || !listVoices || !setVoiceByName || !synth)
            return QStringLiteral("%1 lacks an entry point").arg(library.fileName());
        return {};
    }
};

// espeak-ng keeps one global state: every call goes through here, under one lock, and
// loading and rendering run on one worker thread so that the main thread never waits for them.
class EspeakEngine {
public:
    static EspeakEngine& instance() {
        static EspeakEngine engine;
        return engine;
    }

    QThreadPool& worker() { return m_worker; }

    // Read once; the list never changes afterwards, so it is read without the lock.
    const std::vector<EspeakVoice>& voices() {
        initialise();
        return m_voices;
    }

    bool isLoaded() const { return m_loaded.load(); }
    // Written before m_loaded is set, never after.
    QString failure() const { return isLoaded() ? m_failure : QString(); }

    bool initialise() {
        std::call_once(m_once, [this] {
            load();
            m_loaded.store(true);
        });
        return m_sampleRate > 0;
    }

    PcmAudio render(const QString& voice, const QString& text, const std::atomic<bool>& cancelled) {
        PcmAudio audio;
        if (!initialise() || cancelled)
            return audio;
        std::lock_guard lock(m_synthMutex);
        if (cancelled)
            return audio;
        audio.sampleRate = m_sampleRate;
        audio.channels = 1;
        if (m_api.setVoiceByName(voice.toUtf8().constData()) != EE_OK)
            m_api.setVoiceByName("en");
        const QByteArray utf8 = text.toUtf8();
        RenderJob job{&audio.samples, &cancelled};
        // Plain text, never markup: the text may come from a model or a document.
        m_api.synth(utf8.constData(), size_t(utf8.size()) + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, &job);
        return audio;
    }

private:
    EspeakEngine() { m_worker.setMaxThreadCount(1); }

    void load() {
        if (const QString failure = m_api.open(); !failure.isEmpty()) {
            m_failure = QStringLiteral("espeak-ng could not be loaded (%1)").arg(failure);
            Console::line(QStringLiteral("❌ The system voice is silent: ") + m_failure);
            return;
        }
        m_sampleRate = m_api.initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0);
        if (m_sampleRate <= 0) {
            m_failure = QStringLiteral("espeak-ng found no voice data");
            Console::line(QStringLiteral("❌ The system voice is silent: ") + m_failure);
            return;
        }
        m_api.setSynthCallback(collectSamples);
        const espeak_VOICE** list = m_api.listVoices(nullptr);
        for (int i = 0; list && list[i]; ++i) {
            const espeak_VOICE* v = list[i];
            const QString id = QString::fromUtf8(v->identifier ? v->identifier : "");
            // MBROLA voices need a separate synthesizer that is not installed; variants are no voices.
            if (id.isEmpty() || id.startsWith(QLatin1String("mb/")) || id.startsWith(QLatin1Char('!')))
                continue;
            EspeakVoice voice{id, {}};
            // "languages" is a run of (priority byte, name, NUL), ended by a zero priority.
            for (const char* p = v->languages; p && *p; p += std::strlen(p + 1) + 2)
                voice.languages.append(QString::fromUtf8(p + 1).toLower());
            m_voices.push_back(std::move(voice));
        }
    }

    EspeakApi m_api;
    std::once_flag m_once;
    std::atomic<bool> m_loaded{false};
    QString m_failure;
    std::mutex m_synthMutex;
    int m_sampleRate = 0;
    std::vector<EspeakVoice> m_voices;
    QThreadPool m_worker;
};

class EspeakSynthesizer final : public QObject, public SpeechSynthesizer {
public:
    explicit EspeakSynthesizer(QString voice) : m_voice(std::move(voice)) {}
    ~EspeakSynthesizer() override { stopSpeaking(); }

    void startSpeaking(const QString& text) override {
        stopSpeaking();
        const quint64 generation = ++m_generation;
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        m_cancelled = cancelled;
        m_rendering = true;
        QFuture<PcmAudio> rendered =
            QtConcurrent::run(&EspeakEngine::instance().worker(), [voice = m_voice, text, cancelled] {
                return EspeakEngine::instance().render(voice, text, *cancelled);
            });
        rendered.then(this, [this, generation](PcmAudio audio) {
            if (generation != m_generation)
                return;
            m_rendering = false;
            m_player = std::make_unique<PcmPlayer>(std::move(audio));
            m_player->start();
        });
    }

    void stopSpeaking() override {
        ++m_generation;
        m_rendering = false;
        if (m_cancelled)
            m_cancelled->store(true);
        m_cancelled.reset();
        m_player.reset();
    }

    bool isSpeaking() const override { return m_rendering || (m_player && m_player->isActive()); }
    QString voice() const override { return m_voice; }

private:
    QString m_voice;
    quint64 m_generation = 0;
    bool m_rendering = false;
    std::shared_ptr<std::atomic<bool>> m_cancelled;
    std::unique_ptr<PcmPlayer> m_player;
};

// "en_US" -> "en-us"; the C locale counts as English.
QString localeTag() {
    const QLocale locale;
    if (locale.language() == QLocale::C)
        return QStringLiteral("en");
    return locale.name().toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
}

constexpr auto kFallbackVoice = "gmw/en";

} // namespace

QString EspeakSystemVoice::defaultVoice() {
    const std::vector<EspeakVoice>& voices = EspeakEngine::instance().voices();
    const QString tag = localeTag();
    const QString language = tag.section(QLatin1Char('-'), 0, 0);
    for (const QString& wanted : {tag, language}) {
        for (const EspeakVoice& voice : voices) {
            if (voice.languages.contains(wanted))
                return voice.identifier;
        }
    }
    return QString::fromLatin1(kFallbackVoice);
}

void EspeakSystemVoice::whenLoaded(QObject* context, std::function<void()> ready) {
    EspeakEngine& engine = EspeakEngine::instance();
    if (engine.isLoaded()) {
        ready();
        return;
    }
    // The worker runs one job at a time, so this one ends after the loading, whoever started it.
    // The answer goes through a relay of its own, which outlives the job: a context deleted
    // meanwhile (a pane closed) only means that nobody is answered.
    auto* relay = new QObject;
    relay->moveToThread(context->thread());
    QtConcurrent::run(&engine.worker(), [&engine] {
        engine.initialise();
    }).then(relay, [relay, guard = QPointer<QObject>(context), ready = std::move(ready)] {
        relay->deleteLater();
        if (guard)
            ready();
    });
}

QString EspeakSystemVoice::loadFailure() const {
    return EspeakEngine::instance().failure();
}

std::unique_ptr<SpeechSynthesizer> EspeakSystemVoice::makeSynthesizer(const std::optional<QString>& voice) {
    if (!voice)
        return std::make_unique<EspeakSynthesizer>(QString::fromLatin1(kFallbackVoice));
    const std::vector<EspeakVoice>& voices = EspeakEngine::instance().voices();
    for (const EspeakVoice& known : voices) {
        if (known.identifier == *voice)
            return std::make_unique<EspeakSynthesizer>(*voice);
    }
    return nullptr;
}
