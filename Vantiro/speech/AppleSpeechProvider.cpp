#include "speech/AppleSpeechProvider.h"

#include "platform/SystemVoice.h"

AppleSpeechProvider::AppleSpeechProvider() : AppleSpeechProvider(SystemVoice::shared()) {}

AppleSpeechProvider::AppleSpeechProvider(SystemVoice& system) : m_system(system) {
    m_defaultVoice = m_system.defaultVoice();
    makeSynthesizer();
}

AppleSpeechProvider::~AppleSpeechProvider() = default;

void AppleSpeechProvider::makeSynthesizer() {
    m_synthesizer = m_system.makeSynthesizer(m_defaultVoice);
    // A voice the system refuses: let the system choose.
    if (!m_synthesizer)
        m_synthesizer = m_system.makeSynthesizer(std::nullopt);
}

void AppleSpeechProvider::speak(const QString& text) {
    m_synthesizer->stopSpeaking();
    const QString current = m_system.defaultVoice();
    if (current != m_defaultVoice) {
        m_defaultVoice = current;
        makeSynthesizer();
    }
    m_synthesizer->startSpeaking(text);
}

void AppleSpeechProvider::stop() {
    m_synthesizer->stopSpeaking();
}

bool AppleSpeechProvider::isSpeaking() const {
    return m_synthesizer->isSpeaking();
}
