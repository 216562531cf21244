#pragma once

#include <QString>

#include <exception>
#include <functional>
#include <optional>

class Defaults;

// Turns a failed tool action into a console block and, when spoken error feedback is on, a short
// spoken sentence, optionally followed by the "Basso" sound. Main thread; never fails.
class ErrorHandler {
public:
    using SpeakFunction = std::function<void(const QString&)>;
    using SoundPlayer = std::function<void(const QString&)>;

    // isEnabled is read from "spokenErrorFeedbackEnabled" (true when absent).
    ErrorHandler(SpeakFunction speakFunction, SoundPlayer playSound, Defaults& defaults);
    ErrorHandler(SpeakFunction speakFunction, bool isEnabled, SoundPlayer playSound, Defaults& defaults);

    SpeakFunction speakFunction;
    bool isEnabled = true;

    void handle(const std::exception& error, const QString& context, const std::optional<QString>& userMessage = {});
    // The text an error reads as to the user.
    static QString localizedDescription(const std::exception& error);
    // "spokenErrorFeedbackEnabled" of these defaults; true when the key holds no value.
    static bool spokenErrorFeedbackEnabled(Defaults& defaults);

private:
    SoundPlayer m_playSound;
    Defaults& m_defaults;
};
