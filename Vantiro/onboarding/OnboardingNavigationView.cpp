/*
 * Runs the bottom row of the walk-through: progress dots, a back button and a primary button whose
 * effect depends on the current step. The step itself lives with the caller and is read and
 * written through two callbacks. Each move goes through moveTo(), which stores the step, then
 * updates the dots, button texts and enabled state. On the API key step a press only posts a
 * validation request, and the move follows when a positive answer arrives as a notification. The
 * dots animate through their `highlight` property, which paintEvent() turns into widths and
 * colours.
 */
#include "onboarding/OnboardingNavigationView.h"

#include "onboarding/LogoEntrance.h"

#include "common/PermissionManager.h"
#include "common/UserSettings.h"
#include "common/VTColors.h"
#include "common/ViewStyles.h"

#include <VTViewerCore/VTNotificationCenter.h>

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace {
// The dots' spring over its whole run: progress of time in, progress of the move out.
double dotSpring(qreal progress) {
    // Ends on exactly 1 so the highlight rests on a whole dot. Before that the value may exceed 1:
    // a move from dot 1 to dot 2 swings to about 2.09 and returns.
    if (progress >= 1.0)
        return 1.0;
    const double seconds = progress * ProgressDotsView::springDuration.count() / 1000.0;
    return LogoEntrance::spring(seconds, ProgressDotsView::springResponse, ProgressDotsView::springDamping);
}
} // namespace

ProgressDotsView::ProgressDotsView(OnboardingStep currentStep, QWidget* parent)
    : QWidget(parent), m_current(currentStep), m_highlight(currentStep.rawValue()) {
    setAccessibleName(QStringLiteral("Progress"));
    m_animation = new QPropertyAnimation(this, "highlight", this);
    m_animation->setDuration(int(springDuration.count()));
    QEasingCurve spring;
    spring.setCustomType(&dotSpring);
    m_animation->setEasingCurve(spring);
}

void ProgressDotsView::setCurrentStep(OnboardingStep step) {
    // Compared before m_current is overwritten. A refresh on the same step then updates the
    // description without restarting the spring.
    const bool moved = step != m_current;
    m_current = step;
    setAccessibleDescription(QStringLiteral("Step %1 of %2").arg(step.rawValue() + 1).arg(dotCount()));
    if (moved) {
        // A running animation ignores start(), so it is stopped first. The new run begins at the
        // present highlight, so a quick second press continues from mid-flight instead of jumping.
        m_animation->stop();
        m_animation->setStartValue(m_highlight);
        m_animation->setEndValue(double(step.rawValue()));
        m_animation->start();
    }
    update();
}

void ProgressDotsView::setHighlight(double position) {
    m_highlight = position;
    update();
}

QSize ProgressDotsView::sizeHint() const {
    // One slot of 52, the others 12 wide plus a gap of 4, and 2 pixels at each end: six dots give
    // 52 + 5 * 16 + 4 = 136.
    return {52 + (dotCount() - 1) * (12 + 4) + 4, 16};
}

void ProgressDotsView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const qreal cy = height() / 2.0;
    qreal x = 2;
    for (int i = 0; i < dotCount(); ++i) {
        // How much of the highlight sits on this dot: all of it when it rests here, shared while it moves.
        const double share = std::clamp(1.0 - std::abs(i - m_highlight), 0.0, 1.0);
        // At a highlight of 2.5, dots 2 and 3 have a share of 0.5 each and slots of 32. While the
        // highlight is within the row the shares add up to 1, so the total width stays constant.
        const double slot = 12 + (52 - 12) * share;
        if (share > 0) {
            QColor teal = VTColors::teal();
            // The glow: two wider faint capsules under the sharp one.
            for (auto [w, h, alpha] :
                 {std::tuple{52.0, 5.0, 0.3}, std::tuple{50.0, 5.0, 0.5}, std::tuple{48.0, 4.0, 1.0}}) {
                const double width = 12 + (w - 12) * share;
                teal.setAlphaF(alpha * share);
                p.setBrush(teal);
                p.drawRoundedRect(QRectF(x + (slot - width) / 2, cy - h / 2, width, h), h / 2, h / 2);
            }
        }
        // Grey fades in as teal fades out, so a dot changes colour gradually as the highlight
        // leaves it.
        if (share < 1) {
            QColor grey(Qt::gray);
            grey.setAlphaF(0.4 * (1 - share));
            p.setBrush(grey);
            p.drawRoundedRect(QRectF(x + (slot - 12) / 2, cy - 2, 12, 4), 2, 2);
        }
        x += slot + 4;
    }
}

OnboardingNavigationView::OnboardingNavigationView(OnboardingServices services,
                                                   std::function<OnboardingStep()> currentStep,
                                                   std::function<void(OnboardingStep)> setCurrentStep, int totalSteps,
                                                   QWidget* parent)
    : QWidget(parent), m_services(std::move(services)), m_currentStep(std::move(currentStep)),
      m_setCurrentStep(std::move(setCurrentStep)), m_totalSteps(totalSteps) {
    setFixedHeight(40);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(24, 0, 24, 0);
    m_dots = new ProgressDotsView(m_currentStep(), this);
    row->addWidget(m_dots);
    row->addStretch();
    m_back = new QPushButton(QStringLiteral("Back"), this);
    VTMutedButton::apply(*m_back);
    m_primary = new QPushButton(this);
    VTPrimaryButton::apply(*m_primary);
    // setContinueDisabled() casts the button's effect to this type without a check, so it must be
    // installed before the first call and not be replaced by another kind.
    m_primary->setGraphicsEffect(new QGraphicsOpacityEffect(m_primary));
    row->addWidget(m_back);
    row->addSpacing(24);
    row->addWidget(m_primary);
    connect(m_back, &QPushButton::clicked, this, &OnboardingNavigationView::goBack);
    connect(m_primary, &QPushButton::clicked, this, &OnboardingNavigationView::continueAction);

    auto& center = VTNotificationCenter::defaultCenter();
    center.addObserver(OnboardingNotifications::apiKeyValidationChanged, this, [this](const VTNotification&) {
        if (m_currentStep().rawValue() == OnboardingStep::apiKeySetup)
            setContinueDisabled(false);
    });
    center.addObserver(OnboardingNotifications::apiKeyValidationCompleted, this, [this](const VTNotification& n) {
        // Answers nobody on this row asked for are ignored. Clearing the flag lets one press
        // advance at most once.
        if (!m_awaitingValidation)
            return;
        m_awaitingValidation = false;
        const QVariant isValid = n.userInfo.value(QStringLiteral("isValid"));
        // Only a real Bool true moves on; a missing or other-typed answer keeps the step.
        if (isValid.typeId() == QMetaType::Bool && isValid.toBool())
            advance();
    });
    refresh();
}

void OnboardingNavigationView::refresh() {
    const int raw = m_currentStep().rawValue();
    m_dots->setCurrentStep(m_currentStep());
    m_back->setVisible(raw >= 1);
    // Raw values count from 0, so m_totalSteps is compared as the raw value of the closing step: 5
    // matches getStarted.
    m_primary->setText(raw == 0              ? QStringLiteral("Start Setup")
                       : raw == m_totalSteps ? QStringLiteral("Close")
                                             : QStringLiteral("Continue"));
}

// The step is stored first because both calls after it read it back through m_currentStep.
void OnboardingNavigationView::moveTo(OnboardingStep step) {
    m_setCurrentStep(step);
    refresh();
    updateContinueState();
}

void OnboardingNavigationView::goBack() {
    // On the first step this asks for -1, gets no step and does nothing; advance() stops in the
    // same way after the last.
    if (auto step = OnboardingStep::fromRawValue(m_currentStep().rawValue() - 1))
        moveTo(*step);
}

void OnboardingNavigationView::advance() {
    if (auto step = OnboardingStep::fromRawValue(m_currentStep().rawValue() + 1))
        moveTo(*step);
}

void OnboardingNavigationView::continueAction() {
    const int raw = m_currentStep().rawValue();
    UserSettings& settings = m_services.userSettings;
    if (raw == OnboardingStep::apiKeySetup) {
        // Set before posting, so an answer that arrives while post() is still running is accepted.
        m_awaitingValidation = true;
        VTNotificationCenter::defaultCenter().post(OnboardingNotifications::performAPIKeyValidation);
    } else if (raw == OnboardingStep::hotkeySetup) {
        settings.setGotAllPermissions(true);
        // The value is read back after the write, and subscribers are told only if the settings
        // now report it as true.
        if (settings.gotAllPermissions())
            settings.gotPermissionsPublisher.send(true);
        // Service callbacks may be empty; calling an empty std::function would throw.
        if (m_services.start)
            m_services.start();
        if (m_services.prepareRecognizer)
            m_services.prepareRecognizer();
        advance();
    } else if (raw == m_totalSteps) {
        // Closing does not change the step: it records completion, announces that the onboarding
        // should no longer show, then updates the route.
        settings.setHasCompletedOnboarding(true);
        if (settings.hasCompletedOnboarding())
            settings.showsOnboardingPublisher.send(false);
        if (m_services.updateRoute)
            m_services.updateRoute();
    } else {
        advance();
    }
}

// Keeps the flag, the button's enabled state and its dimming in step; change them only here.
void OnboardingNavigationView::setContinueDisabled(bool disabled) {
    m_continueDisabled = disabled;
    m_primary->setEnabled(!disabled);
    static_cast<QGraphicsOpacityEffect*>(m_primary->graphicsEffect())->setOpacity(disabled ? 0.3 : 1.0);
}

void OnboardingNavigationView::updateContinueState() {
    if (m_currentStep().rawValue() != OnboardingStep::permissions) {
        setContinueDisabled(false);
        return;
    }
    PermissionManager& shared = PermissionManager::shared();
    bool all = true;
    // A permission without an entry counts as not determined, so a single missing or refused one
    // keeps the button disabled.
    for (auto type : {PermissionType::microphone, PermissionType::accessibility, PermissionType::speechRecognition})
        all = all && shared.permissionStatus().value(type, PermissionType::PermissionStatus::notDetermined) ==
                         PermissionType::PermissionStatus::authorized;
    setContinueDisabled(!all);
    // The callback outlives this row on the shared manager: it holds the row weakly.
    QPointer<OnboardingNavigationView> self(this);
    // Assigning replaces whatever callback the manager held. It stays installed after the step is
    // left, hence the step check: a late permission change must not disable the button elsewhere.
    shared.onUpdate = [self](bool allAuthorized) {
        if (self && self->m_currentStep().rawValue() == OnboardingStep::permissions)
            self->setContinueDisabled(!allAuthorized);
    };
}
