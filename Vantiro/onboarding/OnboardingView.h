#pragma once

#include "onboarding/OnboardingNavigationView.h"
#include "onboarding/OnboardingStep.h"
#include "providers/AIModelService.h"

#include <QList>
#include <QWidget>

class APIKeySetupStepView;
class Defaults;
class GetStartedView;
class HttpClient;
class LaunchSetupView;
class LoginItem;
class PermissionsStepView;
class QLabel;
class ShortcutSetupStepView;
class VantiroService;
class WelcomeStepView;

// What the page is built with besides the services; each part left empty is the application's own.
struct OnboardingOptions {
    Defaults* defaults = nullptr; // a write it refuses shows the failure message; none: no message
    AIModelService::Hosts modelHosts;
    HttpClient* httpClient = nullptr;
    LoginItem* loginItem = nullptr;
    QString videoResource;
    std::optional<QString> apiKeyHelpAddress; // none: the apiKeyHelpURL setting
};

// The first-run walk-through in the dock window: one page per step, of which only the current one is
// shown, above the navigation row. Every page is built with this view and lives as long as it, so what
// the user typed or started stays while they move back and forth.
class OnboardingView : public QWidget {
    Q_OBJECT
public:
    static constexpr int totalSteps = OnboardingStep::getStarted;
    static constexpr int stepMargin = 54;
    static constexpr int headerWidth = 330;

    explicit OnboardingView(OnboardingServices services, OnboardingOptions options = {}, QWidget* parent = nullptr);

    // The services of the one assistant controller: start, recogniser preparation and the route.
    static OnboardingServices servicesFor(VantiroService& service);
    // The dock's onboarding page for the service, with its provider hosts from the defaults.
    static OnboardingView* forService(VantiroService& service, Defaults& defaults, QWidget* parent);
    // The text shown when the settings file refuses a write.
    static QString writeFailureMessage(const QString& fileName);

    OnboardingStep currentStep() const { return m_currentStep; }
    QWidget* stepPage(OnboardingStep step) const { return m_pages.value(step.rawValue()); }
    // The shown page's title and subtitle labels; null on the welcome page.
    QLabel* titleLabel(OnboardingStep step) const { return m_titles.value(step.rawValue()); }
    QLabel* subtitleLabel(OnboardingStep step) const { return m_subtitles.value(step.rawValue()); }

    OnboardingNavigationView* navigation() const { return m_navigation; }
    WelcomeStepView* welcomeStep() const { return m_welcome; }
    APIKeySetupStepView* apiKeyStep() const { return m_apiKey; }
    PermissionsStepView* permissionsStep() const { return m_permissions; }
    ShortcutSetupStepView* shortcutStep() const { return m_shortcut; }
    LaunchSetupView* launchStep() const { return m_launch; }
    GetStartedView* getStartedStep() const { return m_getStarted; }
    QLabel* failureMessage() const { return m_failure; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setCurrentStep(OnboardingStep step);
    QWidget* makeStepPage(OnboardingStep step, QWidget* content);

    OnboardingStep m_currentStep = OnboardingStep::welcome;
    bool m_appeared = false;
    QList<QWidget*> m_pages;
    QList<QLabel*> m_titles;
    QList<QLabel*> m_subtitles;
    WelcomeStepView* m_welcome = nullptr;
    APIKeySetupStepView* m_apiKey = nullptr;
    PermissionsStepView* m_permissions = nullptr;
    ShortcutSetupStepView* m_shortcut = nullptr;
    LaunchSetupView* m_launch = nullptr;
    GetStartedView* m_getStarted = nullptr;
    OnboardingNavigationView* m_navigation = nullptr;
    QLabel* m_failure = nullptr;
};
