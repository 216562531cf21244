#pragma once

#include "onboarding/OnboardingStep.h"

#include <QWidget>

#include <functional>

class QHBoxLayout;
class QPushButton;
class UserSettings;

// What the onboarding needs of the assistant controller; the dock fills it from its VantiroService.
struct OnboardingServices {
    UserSettings& userSettings;
    std::function<void()> start;             // VantiroService::start(): runs once per process
    std::function<void()> prepareRecognizer; // VTSTT initialize() in a main-thread task, not awaited
    std::function<void()> updateRoute;       // VantiroService::updateRoute()
};

// Notification names on VTNotificationCenter::defaultCenter().
namespace OnboardingNotifications {
inline const QString performAPIKeyValidation = QStringLiteral("performAPIKeyValidation");
inline const QString apiKeyValidationCompleted = QStringLiteral("apiKeyValidationCompleted");
inline const QString apiKeyValidationChanged = QStringLiteral("apiKeyValidationChanged");
} // namespace OnboardingNotifications

// One dot per step, the current one highlighted.
class ProgressDotsView : public QWidget {
    Q_OBJECT
public:
    explicit ProgressDotsView(OnboardingStep currentStep, QWidget* parent = nullptr);
    void setCurrentStep(OnboardingStep step);
    OnboardingStep currentStep() const { return m_current; }
    int dotCount() const { return static_cast<int>(OnboardingStep::allCases().size()); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    OnboardingStep m_current;
};

// The bottom row: dots, "Back" and the primary button. The only place that moves between steps.
class OnboardingNavigationView : public QWidget {
    Q_OBJECT
public:
    OnboardingNavigationView(OnboardingServices services, std::function<OnboardingStep()> currentStep,
                             std::function<void(OnboardingStep)> setCurrentStep, int totalSteps,
                             QWidget* parent = nullptr);

    void goBack();
    void advance();
    void continueAction();
    void moveTo(OnboardingStep step);

    bool continueDisabled() const { return m_continueDisabled; }
    bool awaitingValidation() const { return m_awaitingValidation; }
    QPushButton* backButton() const { return m_back; }
    QPushButton* primaryButton() const { return m_primary; }
    ProgressDotsView* dots() const { return m_dots; }
    // Re-reads the step for the buttons and dots.
    void refresh();

private:
    void updateContinueState();
    void setContinueDisabled(bool disabled);

    OnboardingServices m_services;
    std::function<OnboardingStep()> m_currentStep;
    std::function<void(OnboardingStep)> m_setCurrentStep;
    int m_totalSteps;
    bool m_awaitingValidation = false;
    bool m_continueDisabled = false;
    ProgressDotsView* m_dots;
    QPushButton* m_back;
    QPushButton* m_primary;
};
