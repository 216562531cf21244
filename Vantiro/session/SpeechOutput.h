#pragma once

#include "speech/SpeechProviderProtocol.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class Defaults;
class ErrorHandler;
class QObject;
class QTimer;
class UserSettings;

// The assistant's voice: the speech-output provider of the settings, made on first use, and the
// error handler that speaks through it. A provider dropped by a settings change is kept until it
// has finished what it is saying, and is silenced with the current one. Main thread only.
class SpeechOutput {
public:
    using Factory = std::function<std::shared_ptr<SpeechProviderProtocol>(SpeechProviderType type, UserSettings&)>;
    using CuePlayer = std::function<void(const QString& name)>;

    // The check of dropped providers is a timer child of `timerParent` (none: of its own).
    SpeechOutput(UserSettings& settings, Defaults& defaults, Factory makeProvider, CuePlayer playCue,
                 std::chrono::milliseconds stillSpeakingCheckInterval, QObject* timerParent = nullptr);
    ~SpeechOutput();
    SpeechOutput(const SpeechOutput&) = delete;
    SpeechOutput& operator=(const SpeechOutput&) = delete;

    SpeechProviderProtocol& provider();
    ErrorHandler& errorHandler();
    void speak(const QString& text);
    // Stops the provider and every dropped one still speaking.
    void stop();
    // Drops the provider and the error handler; the next use makes them anew.
    void reset();
    // Whether a provider is made and named `name` (compared in lower case).
    bool holds(const QString& name) const;
    // Dropped providers kept until they have finished speaking.
    std::size_t stillSpeaking() const { return m_stillSpeaking.size(); }

private:
    void releaseFinished();

    UserSettings& m_settings;
    Defaults& m_defaults;
    Factory m_makeProvider;
    CuePlayer m_playCue;
    std::shared_ptr<SpeechProviderProtocol> m_provider;
    std::vector<std::weak_ptr<SpeechProviderProtocol>> m_retired;
    // The timer runs only while there are any.
    std::vector<std::shared_ptr<SpeechProviderProtocol>> m_stillSpeaking;
    QTimer* m_stillSpeakingCheck;
    std::unique_ptr<ErrorHandler> m_errorHandler;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
