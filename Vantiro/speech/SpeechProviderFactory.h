#pragma once

#include "speech/SpeechProviderProtocol.h"

#include <QString>

#include <memory>

class UserSettings;

class SpeechProviderFactory {
public:
    // `elevenLabs`: a new ElevenLabs provider over the settings store; `apple`: the system voice
    // with the system's default voice. Never fails. Shared, because an ElevenLabs provider keeps
    // itself alive until it has finished what it was asked to say.
    static std::shared_ptr<SpeechProviderProtocol> createProvider(SpeechProviderType type, UserSettings& userSettings);
    // The same, with the ElevenLabs API's version-1 base address given.
    static std::shared_ptr<SpeechProviderProtocol> createProvider(SpeechProviderType type, UserSettings& userSettings,
                                                                  const QString& elevenLabsBaseURL);
};
