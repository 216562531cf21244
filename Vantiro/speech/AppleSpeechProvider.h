#pragma once

#include "speech/SpeechProviderProtocol.h"

#include <QObject>

#include <memory>

class SpeechSynthesizer;
class SystemVoice;

// Speaks with the system voice, in the system's current default voice. Nothing of the system
// voice is loaded until the first speak, and then off the main thread: a provider that is only
// stopped costs nothing.
class AppleSpeechProvider final : public SpeechProviderProtocol {
public:
    AppleSpeechProvider();
    explicit AppleSpeechProvider(SystemVoice& system);
    ~AppleSpeechProvider() override;

    void speak(const QString& text) override;
    void stop() override;
    QString name() const override { return QStringLiteral("Apple Speech"); }
    // Also while the system voice is still loading for a text it was given.
    bool isSpeaking() const override;

    // Empty until the first speak has reached the system voice.
    const QString& defaultVoice() const { return m_defaultVoice; }
    // None until then.
    SpeechSynthesizer* synthesizer() const { return m_synthesizer.get(); }

private:
    void speakLoaded(const QString& text);

    SystemVoice& m_system;
    QString m_defaultVoice;
    std::unique_ptr<SpeechSynthesizer> m_synthesizer;
    // Each speak and stop counts; a text whose count is no longer the latest is dropped.
    quint64 m_request = 0;
    bool m_waiting = false;
    // Ends the system voice's call back when this provider goes first.
    std::unique_ptr<QObject> m_context = std::make_unique<QObject>();
};
