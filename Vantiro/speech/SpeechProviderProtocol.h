#pragma once

#include <QHashFunctions>
#include <QList>
#include <QString>

#include <optional>

// One speech-output provider. Both calls return at once and report no failure.
class SpeechProviderProtocol {
public:
    virtual ~SpeechProviderProtocol() = default;
    virtual void speak(const QString& text) = 0;
    virtual void stop() = 0;
    virtual QString name() const = 0;
    // Whether it is still synthesising or playing; a provider that keeps itself alive while it
    // speaks may always answer false.
    virtual bool isSpeaking() const { return false; }
};

// The speech-output choices, stored by raw value under the setting `speechProvider`.
class SpeechProviderType {
public:
    enum Case { apple, elevenLabs };

    constexpr SpeechProviderType(Case c) : m_case(c) {}
    constexpr operator Case() const { return m_case; }

    // Exact match of the raw value.
    static std::optional<SpeechProviderType> fromRawValue(const QString& rawValue);
    static QList<SpeechProviderType> allCases() { return {apple, elevenLabs}; }

    QString rawValue() const;

private:
    Case m_case;
};

inline size_t qHash(SpeechProviderType type, size_t seed = 0) {
    return qHash(type.rawValue(), seed);
}
