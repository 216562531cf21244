#pragma once

#include "onboarding/OnboardingStep.h"

#include <QWidget>

#include <chrono>
#include <functional>

class QHBoxLayout;
class QPropertyAnimation;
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

// One dot per step, the current one highlighted. The highlight springs from dot to dot: `highlight`
// is its position in dots (2.5: half-way between the third and the fourth).
class ProgressDotsView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(double highlight READ highlight WRITE setHighlight)
public:
    static constexpr double springResponse = 0.7, springDamping = 0.6;
    static constexpr std::chrono::milliseconds springDuration{1000}; // settled to under a percent by then

    explicit ProgressDotsView(OnboardingStep currentStep, QWidget* parent = nullptr);
    void setCurrentStep(OnboardingStep step);
    OnboardingStep currentStep() const { return m_current; }
    int dotCount() const { return static_cast<int>(OnboardingStep::allCases().size()); }
    QSize sizeHint() const override;
    double highlight() const { return m_highlight; }
    void setHighlight(double position);
    QPropertyAnimation* animation() const { return m_animation; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    OnboardingStep m_current;
    double m_highlight;
    QPropertyAnimation* m_animation;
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
