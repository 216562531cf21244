/*
 * Defines the order of the walk-through, a checked conversion from integers to steps, and the
 * header texts for each step. Navigation adds or subtracts 1 from a raw value and relies on the
 * conversion to refuse results outside the range.
 */
#include "onboarding/OnboardingStep.h"

#include <QCoreApplication>

QList<OnboardingStep> OnboardingStep::allCases() {
    // Must list the cases in raw value order without gaps, since the progress dots use the count
    // and treat positions as raw values.
    return {welcome, apiKeySetup, permissions, hotkeySetup, launchSetup, getStarted};
}

std::optional<OnboardingStep> OnboardingStep::fromRawValue(int raw) {
    // Checked before the cast because Case is 8 bits wide: 256 would otherwise wrap to welcome.
    // Both -1 and 6 give no step.
    if (raw < welcome || raw > getStarted)
        return std::nullopt;
    return OnboardingStep(static_cast<Case>(raw));
}

QString OnboardingStep::title() const {
    switch (m_value) {
    case welcome:
        return {};
    case apiKeySetup:
        return QStringLiteral("Configure AI Provider");
    case permissions:
        return QStringLiteral("Grant permissions");
    case hotkeySetup:
        return QStringLiteral("Activate the hotkey");
    case launchSetup:
        return QStringLiteral("Lets test this out!");
    case getStarted:
        return QStringLiteral("You're all set!");
    }
    return {};
}

// Looked up on each call, so a translator installed later takes effect at the next call.
QString OnboardingStep::subtitle() const {
    switch (m_value) {
    case welcome:
        return {};
    case apiKeySetup:
        return QCoreApplication::translate("OnboardingStep",
                                           "Choose your AI provider and add your API key to start using Vantiro.");
    case permissions:
        return QCoreApplication::translate(
            "OnboardingStep", "Granting these permissions ensures I work exactly as expected from the start.");
    case hotkeySetup:
        return QCoreApplication::translate(
            "OnboardingStep", "Use the Fn (🌐) key to activate me. Watch the video for a quick setup guide.");
    case launchSetup:
        return QCoreApplication::translate("OnboardingStep",
                                           "Crunch time! Two walkie-talkie steps to a seamless, augmented experience.");
    case getStarted:
        return QCoreApplication::translate("OnboardingStep", "Let's get started.");
    }
    return {};
}
