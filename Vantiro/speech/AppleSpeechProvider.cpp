/*
 * Each speak silences the old text, takes a new request number and waits for the system voice; the
 * call back speaks only if no later speak or stop has raised that number. The synthesizer is made
 * for the first text that gets through and kept until the default voice changes.
 */
#include "speech/AppleSpeechProvider.h"

#include "platform/SystemVoice.h"

AppleSpeechProvider::AppleSpeechProvider() : AppleSpeechProvider(SystemVoice::shared()) {}

AppleSpeechProvider::AppleSpeechProvider(SystemVoice& system) : m_system(system) {}

AppleSpeechProvider::~AppleSpeechProvider() = default;

void AppleSpeechProvider::speak(const QString& text) {
    // What it was saying ends now, not once the engine has loaded.
    if (m_synthesizer)
        m_synthesizer->stopSpeaking();
    const quint64 request = ++m_request;
    m_waiting = true;
    m_system.whenLoaded(m_context.get(), [this, request, text] {
        if (request != m_request)
            return;
        m_waiting = false;
        speakLoaded(text);
    });
}

void AppleSpeechProvider::speakLoaded(const QString& text) {
    const QString current = m_system.defaultVoice();
    if (!m_synthesizer || current != m_defaultVoice) {
        // The voice asked for is stored even when the system refuses it, so once the fallback has
        // given a synthesizer, the refused voice is not tried again until the default changes.
        m_defaultVoice = current;
        m_synthesizer = m_system.makeSynthesizer(m_defaultVoice);
        // A voice the system refuses: let the system choose.
        if (!m_synthesizer)
            m_synthesizer = m_system.makeSynthesizer(std::nullopt);
    }
    m_synthesizer->startSpeaking(text);
}

void AppleSpeechProvider::stop() {
    ++m_request;
    m_waiting = false;
    if (m_synthesizer)
        m_synthesizer->stopSpeaking();
}

bool AppleSpeechProvider::isSpeaking() const {
    return m_waiting || (m_synthesizer && m_synthesizer->isSpeaking());
}
