#include "onboarding/OnboardingButton.h"

#include "common/VTColors.h"

OnboardingButton::OnboardingButton(const QString& title, std::function<void()> action, QWidget* parent)
    : QPushButton(title, parent), m_action(std::move(action)) {
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The focus ring lies outside the fill, white on the page's dark ground, not white on teal.
    setStyleSheet(QStringLiteral("QPushButton { padding: 10px 22px; border: 2px solid transparent; border-radius: 8px;"
                                 " background-clip: padding; background-color: %1; color: white; font-size: 17px;"
                                 " font-weight: 600; }"
                                 "QPushButton:pressed { background-color: %2; }"
                                 "QPushButton:focus { outline: none; border: 2px solid white; }")
                      .arg(VTColors::teal().name(), VTColors::teal().darker(130).name()));
    // Return presses a focused button, as Space does.
    setAutoDefault(true);
    connect(this, &QPushButton::clicked, this, [this] {
        if (m_action)
            m_action();
    });
}
