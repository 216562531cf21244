#include "session/SpeechOutput.h"

#include "common/ErrorHandler.h"
#include "common/UserSettings.h"

#include <QTimer>

SpeechOutput::SpeechOutput(UserSettings& settings, Defaults& defaults, Factory makeProvider, CuePlayer playCue,
                           std::chrono::milliseconds stillSpeakingCheckInterval, QObject* timerParent)
    : m_settings(settings), m_defaults(defaults), m_makeProvider(std::move(makeProvider)),
      m_playCue(std::move(playCue)), m_stillSpeakingCheck(new QTimer(timerParent)) {
    m_stillSpeakingCheck->setInterval(stillSpeakingCheckInterval);
    QObject::connect(m_stillSpeakingCheck, &QTimer::timeout, m_stillSpeakingCheck, [this] { releaseFinished(); });
}

SpeechOutput::~SpeechOutput() {
    *m_alive = false;
    delete m_stillSpeakingCheck;
}

SpeechProviderProtocol& SpeechOutput::provider() {
    if (!m_provider) {
        const SpeechProviderType type = m_settings.speechProvider() == QLatin1String("elevenlabs")
                                            ? SpeechProviderType::elevenLabs
                                            : SpeechProviderType::apple;
        m_provider = m_makeProvider(type, m_settings);
    }
    return *m_provider;
}

ErrorHandler& SpeechOutput::errorHandler() {
    if (!m_errorHandler) {
        std::weak_ptr<bool> alive = m_alive;
        m_errorHandler = std::make_unique<ErrorHandler>(
            [this, alive](const QString& text) {
                if (auto a = alive.lock(); a && *a)
                    provider().speak(text);
            },
            [this, alive](const QString& sound) {
                if (auto a = alive.lock(); a && *a && m_playCue)
                    m_playCue(sound);
            },
            m_defaults);
    }
    return *m_errorHandler;
}

void SpeechOutput::speak(const QString& text) {
    provider().speak(text);
}

void SpeechOutput::stop() {
    provider().stop();
    // A provider dropped by a settings change may still be speaking: it is silenced too.
    for (const std::weak_ptr<SpeechProviderProtocol>& retired : std::exchange(m_retired, {})) {
        if (auto provider = retired.lock())
            provider->stop();
    }
    m_stillSpeaking.clear();
    m_stillSpeakingCheck->stop();
}

void SpeechOutput::reset() {
    if (m_provider) {
        std::erase_if(m_retired, [](const auto& p) { return p.expired(); });
        m_retired.push_back(m_provider);
        // Dropping a provider must not cut off what it is saying.
        if (m_provider->isSpeaking()) {
            m_stillSpeaking.push_back(m_provider);
            m_stillSpeakingCheck->start();
        }
    }
    m_provider.reset();
    m_errorHandler.reset();
}

bool SpeechOutput::holds(const QString& name) const {
    return m_provider && m_provider->name().toLower() == name;
}

void SpeechOutput::releaseFinished() {
    std::erase_if(m_stillSpeaking, [](const auto& provider) { return !provider->isSpeaking(); });
    if (m_stillSpeaking.empty())
        m_stillSpeakingCheck->stop();
}
