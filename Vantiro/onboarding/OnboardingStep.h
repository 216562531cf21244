#pragma once

#include <QList>
#include <QString>

#include <concepts>
#include <cstdint>
#include <optional>

// A fixed, ordered set of steps whose raw values run 0, 1, 2, ... in the order of allCases().
template <typename Step>
concept EnumProgress = std::equality_comparable<Step> && requires(Step step, int raw) {
    { Step::allCases() } -> std::convertible_to<QList<Step>>;
    { step.rawValue() } -> std::convertible_to<int>;
    { Step::fromRawValue(raw) } -> std::same_as<std::optional<Step>>;
};

// The first-run walk-through, in order, with the header texts shown above each step.
class OnboardingStep {
public:
    enum Case : std::uint8_t { welcome, apiKeySetup, permissions, hotkeySetup, launchSetup, getStarted };

    constexpr OnboardingStep(Case value = welcome) : m_value(value) {}
    constexpr Case value() const { return m_value; }
    constexpr int rawValue() const { return m_value; }
    friend constexpr bool operator==(OnboardingStep, OnboardingStep) = default;

    static QList<OnboardingStep> allCases();
    static std::optional<OnboardingStep> fromRawValue(int raw);

    QString title() const;
    QString subtitle() const;

private:
    Case m_value;
};

static_assert(EnumProgress<OnboardingStep>);
