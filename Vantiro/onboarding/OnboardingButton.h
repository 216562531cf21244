#pragma once

#include <QPushButton>

#include <functional>

// The filled call-to-action of the onboarding: headline text on "vt-teal", no system bezel.
class OnboardingButton : public QPushButton {
    Q_OBJECT
public:
    OnboardingButton(const QString& title, std::function<void()> action, QWidget* parent = nullptr);

private:
    std::function<void()> m_action;
};
