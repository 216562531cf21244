/*
 * Shows the setup video with a play button on top and a button that opens the keyboard settings.
 * setPlaying() is the one place that changes the playing state, so flag, video and play button
 * stay in step. A click on the play button starts the video, and currentStepChanged() stops it
 * when the walk-through has moved to another step.
 */
#include "onboarding/ShortcutSetupStepView.h"

#include "common/PermissionManager.h"
#include "onboarding/ClearVideoPlayer.h"
#include "onboarding/OnboardingButton.h"
#include "onboarding/OnboardingSymbols.h"

#include "platform/SystemSettingsOpener.h"

#include <QGridLayout>
#include <QPushButton>
#include <QVBoxLayout>

ShortcutSetupStepView::ShortcutSetupStepView(std::function<OnboardingStep()> currentStep, bool isPlaying,
                                             const QString& resource, QWidget* parent)
    : QWidget(parent), m_currentStep(std::move(currentStep)), m_isPlaying(isPlaying) {
    auto* column = new QVBoxLayout(this);
    column->setSpacing(24);
    column->addStretch();

    auto* frame = new QWidget(this);
    frame->setFixedSize(videoSize);
    auto* layers = new QGridLayout(frame);
    layers->setContentsMargins(0, 0, 0, 0);
    m_video = new ClearVideoPlayer(resource, m_isPlaying, frame);
    // Video and play button share one grid cell; the raise() below keeps the button on top, where
    // it gets the clicks.
    layers->addWidget(m_video, 0, 0);
    m_play = new QPushButton(frame);
    m_play->setFlat(true);
    m_play->setAccessibleName(QStringLiteral("Play setup video"));
    m_play->setIcon(QIcon(OnboardingSymbols::pixmap(QStringLiteral("play.circle.fill"), playSymbolSize, Qt::white)));
    m_play->setIconSize(QSize(playSymbolSize, playSymbolSize));
    // 88 + 8 = 96 pixels, so the style's 48 pixel radius is half the side and the focus border
    // becomes a circle.
    m_play->setFixedSize(playSymbolSize + 8, playSymbolSize + 8);
    m_play->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"
                                         "QPushButton:focus { border: 2px solid white; border-radius: 48px; }"));
    layers->addWidget(m_play, 0, 0, Qt::AlignCenter);
    m_play->raise();
    column->addWidget(frame, 0, Qt::AlignHCenter);

    m_keyboardSettings = new OnboardingButton(
        QStringLiteral("Open Keyboard Settings"),
        [] { SystemSettingsOpener::shared().open(PermissionType(PermissionType::keyboardShortcut).settingsURL()); },
        this);
    column->addWidget(m_keyboardSettings, 0, Qt::AlignHCenter);
    column->addStretch();

    connect(m_play, &QPushButton::clicked, this, [this] { setPlaying(true); });
    // Runs once both widgets exist and makes the play button's visibility match the initial state.
    setPlaying(m_isPlaying);
}

void ShortcutSetupStepView::setPlaying(bool playing) {
    m_isPlaying = playing;
    m_video->setPlaying(playing);
    // Drawn at opacity 0 while playing: out of sight, out of the way of clicks and of the tab order.
    m_play->setVisible(!playing);
}

// Arriving at the hotkey step does not start the video. The callback must be set, and the page
// must have stored its new step before calling this.
void ShortcutSetupStepView::currentStepChanged() {
    if (m_currentStep().value() != OnboardingStep::hotkeySetup && m_isPlaying)
        setPlaying(false);
}
