/*
 * Translates between provider types and their stored names, and creates a new provider object for
 * a type. The shorter createProvider only adds the default ElevenLabs address and calls the longer
 * one, where the choice is made.
 */
#include "speech/SpeechProviderFactory.h"

#include "speech/AppleSpeechProvider.h"
#include "speech/ElevenLabsProvider.h"

std::optional<SpeechProviderType> SpeechProviderType::fromRawValue(const QString& rawValue) {
    // Goes through rawValue, so the names are spelled in one place. "elevenlabs" matches,
    // "ElevenLabs" gives none.
    for (const SpeechProviderType type : allCases()) {
        if (type.rawValue() == rawValue)
            return type;
    }
    return std::nullopt;
}

QString SpeechProviderType::rawValue() const {
    switch (m_case) {
    case apple:
        return QStringLiteral("apple");
    case elevenLabs:
        return QStringLiteral("elevenlabs");
    }
    return {};
}

std::shared_ptr<SpeechProviderProtocol> SpeechProviderFactory::createProvider(SpeechProviderType type,
                                                                              UserSettings& userSettings) {
    return createProvider(type, userSettings, QString::fromLatin1(ElevenLabsProvider::defaultBaseURL));
}

std::shared_ptr<SpeechProviderProtocol> SpeechProviderFactory::createProvider(SpeechProviderType type,
                                                                              UserSettings& userSettings,
                                                                              const QString& elevenLabsBaseURL) {
    if (type == SpeechProviderType::elevenLabs)
        return std::make_shared<ElevenLabsProvider>(userSettings, elevenLabsBaseURL);
    // Reached for every type but elevenLabs; the settings and the address are not used here.
    return std::make_shared<AppleSpeechProvider>();
}
