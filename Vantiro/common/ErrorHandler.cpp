/*
 * Reports an exception in up to three ways: a console block, a spoken sentence and a sound.
 * handle() derives its texts from localizedDescription() and writes the console block first, so
 * the log appears even when spoken feedback is off. The on/off flag is read once at construction,
 * while verbosity and sound are looked up in the defaults on each spoken report.
 */
#include "common/ErrorHandler.h"

#include "common/ErrorText.h"

#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/Defaults.h"

#include <QLocale>

ErrorHandler::ErrorHandler(SpeakFunction speak, SoundPlayer playSound, Defaults& defaults)
    : ErrorHandler(std::move(speak), spokenErrorFeedbackEnabled(defaults), std::move(playSound), defaults) {}

ErrorHandler::ErrorHandler(SpeakFunction speak, bool enabled, SoundPlayer playSound, Defaults& defaults)
    : speakFunction(std::move(speak)), isEnabled(enabled), m_playSound(std::move(playSound)), m_defaults(defaults) {}

bool ErrorHandler::spokenErrorFeedbackEnabled(Defaults& defaults) {
    const QString key = QStringLiteral("spokenErrorFeedbackEnabled");
    return defaults.contains(key) ? defaults.boolean(key, true) : true;
}

QString ErrorHandler::localizedDescription(const std::exception& error) {
    return errorMessage(error);
}

void ErrorHandler::handle(const std::exception& error, const QString& context,
                          const std::optional<QString>& userMessage) {
    const QString description = localizedDescription(error);
    const QString technical = (context.isEmpty() ? QString() : context + QStringLiteral(": ")) + description;
    // A userMessage replaces the whole sentence, and the context goes to the console only. For
    // context "Save" and error "disk full" the console shows "Save: disk full" and the speech is
    // "An error occurred. disk full".
    const QString message = userMessage.value_or(QStringLiteral("An error occurred. ") + description);

    Console::line(QStringLiteral("\n========= ERROR ========="));
    if (!context.isEmpty())
        Console::line(QStringLiteral("Context: ") + context);
    Console::line(QStringLiteral("Message: ") + technical);
    Console::line(QStringLiteral("Timestamp: ") + QLocale().toString(Clock::shared().now(), QLocale::ShortFormat));
    Console::line(QStringLiteral("========================\n"));

    // Leaves before the sound as well, so a disabled handler is silent.
    if (!isEnabled)
        return;
    const QString level = m_defaults.string(QStringLiteral("errorVerbosityLevel"), QStringLiteral("Standard"));
    QString spoken = message;
    // Any other value, "Standard" included, speaks the message unchanged.
    if (level == QLatin1String("Minimal"))
        spoken = QStringLiteral("Error occurred. Please try again.");
    else if (level == QLatin1String("Detailed"))
        spoken = message + QStringLiteral(" Technical details: ") + description;
    if (speakFunction)
        speakFunction(spoken);
    if (m_defaults.boolean(QStringLiteral("playErrorSounds"), false) && m_playSound)
        m_playSound(QStringLiteral("Basso"));
}
