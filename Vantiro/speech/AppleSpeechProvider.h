#pragma once

#include "speech/SpeechProviderProtocol.h"

#include <memory>

class SpeechSynthesizer;
class SystemVoice;

// Speaks with the system voice, in the system's current default voice.
class AppleSpeechProvider final : public SpeechProviderProtocol {
public:
    AppleSpeechProvider();
    explicit AppleSpeechProvider(SystemVoice& system);
    ~AppleSpeechProvider() override;

    void speak(const QString& text) override;
    void stop() override;
    QString name() const override { return QStringLiteral("Apple Speech"); }
    bool isSpeaking() const override;

    const QString& defaultVoice() const { return m_defaultVoice; }
    SpeechSynthesizer& synthesizer() const { return *m_synthesizer; }

private:
    void makeSynthesizer();

    SystemVoice& m_system;
    QString m_defaultVoice;
    std::unique_ptr<SpeechSynthesizer> m_synthesizer;
};
