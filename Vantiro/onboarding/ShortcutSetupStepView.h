#pragma once

#include "onboarding/OnboardingStep.h"

#include <QWidget>

#include <functional>

class ClearVideoPlayer;
class OnboardingButton;
class QPushButton;

// The hotkey step: the setup video with a large play button over it, and a button that opens the
// desktop's keyboard settings.
class ShortcutSetupStepView : public QWidget {
    Q_OBJECT
public:
    static inline const QString videoResource = QStringLiteral("ChooseShortcut");
    static constexpr QSize videoSize{500, 333};
    static constexpr int playSymbolSize = 88;

    ShortcutSetupStepView(std::function<OnboardingStep()> currentStep, bool isPlaying,
                          const QString& resource = videoResource, QWidget* parent = nullptr);

    bool isPlaying() const { return m_isPlaying; }
    void setPlaying(bool playing);
    // The page's step changed: leaving this step pauses the video.
    void currentStepChanged();

    ClearVideoPlayer* video() const { return m_video; }
    QPushButton* playButton() const { return m_play; }
    OnboardingButton* keyboardSettingsButton() const { return m_keyboardSettings; }

private:
    std::function<OnboardingStep()> m_currentStep;
    bool m_isPlaying;
    ClearVideoPlayer* m_video;
    QPushButton* m_play;
    OnboardingButton* m_keyboardSettings;
};
