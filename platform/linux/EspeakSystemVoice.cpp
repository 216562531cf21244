#include "platform/PcmPlayer.h"
#include "platform/SystemVoice.h"
#include "linux/EspeakSystemVoice.h"

#include <QFuture>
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

// espeak-ng keeps one global state: every call goes through here, under one lock, and
// rendering runs on one worker thread so that the main thread never waits for it.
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

    PcmAudio render(const QString& voice, const QString& text, const std::atomic<bool>& cancelled) {
        PcmAudio audio;
        if (!initialise() || cancelled)
            return audio;
        std::lock_guard lock(m_synthMutex);
        if (cancelled)
            return audio;
        audio.sampleRate = m_sampleRate;
        audio.channels = 1;
        if (espeak_SetVoiceByName(voice.toUtf8().constData()) != EE_OK)
            espeak_SetVoiceByName("en");
        const QByteArray utf8 = text.toUtf8();
        RenderJob job{&audio.samples, &cancelled};
        // Plain text, never markup: the text may come from a model or a document.
        espeak_Synth(utf8.constData(), size_t(utf8.size()) + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, &job);
        return audio;
    }

private:
    EspeakEngine() { m_worker.setMaxThreadCount(1); }

    bool initialise() {
        std::call_once(m_once, [this] { load(); });
        return m_sampleRate > 0;
    }

    void load() {
        m_sampleRate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0);
        if (m_sampleRate <= 0)
            return;
        espeak_SetSynthCallback(collectSamples);
        const espeak_VOICE** list = espeak_ListVoices(nullptr);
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

    std::once_flag m_once;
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
