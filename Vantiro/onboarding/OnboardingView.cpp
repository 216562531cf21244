/*
 * Builds the onboarding page and moves between its steps. The constructor creates the step
 * contents, wraps them into pages that share one grid cell, and adds a failure label and the
 * navigation row below. The navigation reads the current step and asks for another through two
 * callbacks, and setCurrentStep() then switches the visible page. Pages and labels are found by
 * the step's raw value, so their lists must stay in that order. The first show event starts the
 * steps that have work to do on appearing.
 */
#include "onboarding/OnboardingView.h"

#include "onboarding/APIKeySetupStepView.h"
#include "onboarding/LaunchSetupView.h"
#include "onboarding/PermissionsStepView.h"
#include "onboarding/ShortcutSetupStepView.h"
#include "onboarding/WelcomeStepView.h"
#include "session/VantiroService.h"
#include "settings/SettingsLinks.h"
#include "settings/SettingsView.h"

#include "platform/Defaults.h"
#include "platform/HttpClient.h"

#include <QGridLayout>
#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>

namespace {

// Runs after the navigation's action has returned; nobody waits for it.
QCoro::Task<> prepareRecognizer(SpeechRecognition& recognizer) {
    // The task is kept in this coroutine's frame until the await is over. The recogniser is held
    // by reference and has to outlive the preparation.
    QCoro::Task<> preparation = recognizer.initialize();
    co_await preparation;
}

// Starts from the given palette, so roles not named here keep their colours. setColor() without a
// group writes all groups, which is why the Disabled entries come last; placed earlier, they would
// be overwritten.
QPalette darkPalette(QPalette palette) {
    palette.setColor(QPalette::Window, QColor(30, 30, 32));
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Base, QColor(40, 40, 42));
    palette.setColor(QPalette::AlternateBase, QColor(50, 50, 54));
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::PlaceholderText, QColor(255, 255, 255, 100));
    palette.setColor(QPalette::Button, QColor(58, 58, 62));
    palette.setColor(QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::ToolTipBase, QColor(40, 40, 42));
    palette.setColor(QPalette::ToolTipText, Qt::white);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(255, 255, 255, 90));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(255, 255, 255, 90));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(255, 255, 255, 90));
    return palette;
}

} // namespace

QString OnboardingView::writeFailureMessage(const QString& fileName) {
    return SettingsView::writeFailureText(fileName);
}

// The callbacks capture the service by reference, so it must outlive whoever holds the result. The
// entries are positional: settings, start, recogniser preparation, route.
OnboardingServices OnboardingView::servicesFor(VantiroService& service) {
    return {service.userSettings, [&service] { service.start(); },
            [&service] { prepareRecognizer(service.speechRecognizer); }, [&service] { service.updateRoute(); }};
}

OnboardingView* OnboardingView::forService(VantiroService& service, Defaults& defaults, QWidget* parent) {
    OnboardingOptions options;
    options.defaults = &defaults;
    // The key check asks the hosts the assistant's turns go to.
    options.modelHosts = VantiroService::endpointsFromDefaults(defaults).modelHosts();
    return new OnboardingView(servicesFor(service), options, parent);
}

OnboardingView::OnboardingView(OnboardingServices services, OnboardingOptions options, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("onboarding"));
    setAccessibleName(QStringLiteral("Onboarding"));
    setPalette(darkPalette(palette()));
    // Picked up here because services is moved into the navigation further down and must not be
    // read after that.
    UserSettings& settings = services.userSettings;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* stackHolder = new QWidget(this);
    auto* stack = new QGridLayout(stackHolder);
    stack->setContentsMargins(stepMargin, 0, stepMargin, 0);
    column->addWidget(stackHolder, 1);

    m_welcome = new WelcomeStepView;
    // A client given in the options takes the place of the shared one for the key check's
    // requests.
    auto* models =
        new AIModelService(options.modelHosts, options.httpClient ? *options.httpClient : HttpClient::shared());
    m_apiKey =
        new APIKeySetupStepView(settings, models, options.apiKeyHelpAddress.value_or(SettingsLinks::apiKeyHelpURL()));
    m_permissions = new PermissionsStepView(options.loginItem);
    // The step gets a way to ask for the current step, not a copy, so it sees later changes. The
    // false means that the video does not play at first.
    m_shortcut = new ShortcutSetupStepView([this] { return m_currentStep; }, false,
                                           options.videoResource.isEmpty() ? ShortcutSetupStepView::videoResource
                                                                           : options.videoResource);
    m_launch = new LaunchSetupView;
    m_getStarted = new GetStartedView(GetStartedView::onboardingTexts);
    // Indexed by raw value below, so the order here has to match the steps' raw values.
    const QList<QWidget*> contents = {m_welcome, m_apiKey, m_permissions, m_shortcut, m_launch, m_getStarted};
    for (OnboardingStep step : OnboardingStep::allCases()) {
        QWidget* page = makeStepPage(step, contents[step.rawValue()]);
        page->setParent(stackHolder);
        page->setObjectName(QStringLiteral("step-%1").arg(step.rawValue()));
        // All pages lie in the same cell, and visibility decides which one is seen.
        stack->addWidget(page, 0, 0);
        m_pages.append(page);
    }

    m_failure = new QLabel(this);
    m_failure->setWordWrap(true);
    m_failure->setAlignment(Qt::AlignCenter);
    m_failure->setStyleSheet(QStringLiteral("color: rgb(255, 159, 10); font-size: 12px;"));
    m_failure->setContentsMargins(24, 4, 24, 4);
    m_failure->hide();
    column->addWidget(m_failure);
    if (options.defaults) {
        Defaults* defaults = options.defaults;
        // With this as context, the connection ends when either the view or the defaults object is
        // destroyed. Once shown, the label is not hidden again by this class.
        connect(defaults, &Defaults::writeFailed, this, [this, defaults] {
            m_failure->setText(writeFailureMessage(defaults->fileName()));
            m_failure->show();
        });
    }

    // The row keeps no step of its own through these callbacks: the first returns m_currentStep,
    // the second goes through setCurrentStep(), so pages and video follow a change.
    m_navigation = new OnboardingNavigationView(
        std::move(services), [this] { return m_currentStep; }, [this](OnboardingStep step) { setCurrentStep(step); },
        totalSteps, this);
    column->addWidget(m_navigation);
    column->addSpacing(24);
    // Has to come after the pages and the shortcut step exist, since it touches both. It hides the
    // pages other than the welcome page.
    setCurrentStep(OnboardingStep::welcome);
}

// Puts a step's title and subtitle to the left of its content. The welcome content is returned
// without a header, and null labels are appended for it so that the label lists stay aligned with
// the page list. That works only if this is called once per step, in raw-value order.
QWidget* OnboardingView::makeStepPage(OnboardingStep step, QWidget* content) {
    if (step == OnboardingStep(OnboardingStep::welcome)) {
        m_titles.append(nullptr);
        m_subtitles.append(nullptr);
        return content;
    }
    auto* page = new QWidget;
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* header = new QVBoxLayout;
    header->setSpacing(24);
    header->addStretch();
    auto* title = new QLabel(step.title(), page);
    title->setWordWrap(true);
    title->setStyleSheet(QStringLiteral("font-size: 32px; font-weight: 800; color: white;"));
    auto* subtitle = new QLabel(step.subtitle(), page);
    subtitle->setWordWrap(true);
    subtitle->setStyleSheet(QStringLiteral("font-size: 18px; color: rgba(255, 255, 255, 115);"));
    header->addWidget(title);
    header->addWidget(subtitle);
    header->addStretch();
    auto* headerHolder = new QWidget(page);
    headerHolder->setLayout(header);
    headerHolder->setFixedWidth(headerWidth);
    row->addWidget(headerHolder);
    // The one gap between header and content, as the row's own spacing is 0. It prefers 60 pixels,
    // can grow into spare width and can shrink when space is short.
    row->addSpacerItem(new QSpacerItem(60, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    content->setParent(page);
    row->addWidget(content);
    m_titles.append(title);
    m_subtitles.append(subtitle);
    return page;
}

// The step is stored first because currentStepChanged() reads it back through the callback; called
// earlier, it would see the old step and leave the video running. For raw value 2, page 2 is shown
// and the others are hidden.
void OnboardingView::setCurrentStep(OnboardingStep step) {
    m_currentStep = step;
    // At once, no animation: the old page goes, the new one shows; neither is rebuilt.
    for (int i = 0; i < m_pages.size(); ++i)
        m_pages[i]->setVisible(i == step.rawValue());
    m_shortcut->currentStepChanged();
}

void OnboardingView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Show events come again whenever the view is hidden and shown, while the steps are to be
    // started once.
    if (m_appeared)
        return;
    m_appeared = true;
    // Every step does what it does on being shown now, whichever step is current.
    m_welcome->appear();
    m_apiKey->appear();
    m_permissions->appear();
}
