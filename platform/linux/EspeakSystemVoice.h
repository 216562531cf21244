#pragma once

#include "platform/SystemVoice.h"

// espeak-ng, opened on first use, loaded and rendered off the main thread and played through the
// default audio output.
class EspeakSystemVoice final : public SystemVoice {
public:
    QString defaultVoice() override;
    std::unique_ptr<SpeechSynthesizer> makeSynthesizer(const std::optional<QString>& voice) override;
    void whenLoaded(QObject* context, std::function<void()> ready) override;
    QString loadFailure() const override;
};
