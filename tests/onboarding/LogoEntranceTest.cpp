#include "onboarding/LogoEntrance.h"
#include "onboarding/LaunchSetupView.h"
#include "onboarding/OnboardingNavigationView.h"

#include <QLabel>
#include <QPropertyAnimation>

#include <gtest/gtest.h>

namespace {

// The animation's clock is set directly: the values are those of that moment, no frame is waited for.
LogoEntrance& at(LogoEntrance& entrance, int ms) {
    entrance.animation()->setCurrentTime(ms);
    return entrance;
}

TEST(LogoEntrance, SparklesLeaveOneAfterTheOtherAndTheLastFadeEndsAtOneAndAHalfSeconds) {
    LogoEntrance entrance(QPixmap(), QSize(80, 80));
    EXPECT_DOUBLE_EQ(entrance.scale(), 0.5);
    EXPECT_DOUBLE_EQ(entrance.opacity(), 0.0);
    entrance.start();
    EXPECT_EQ(entrance.animation()->state(), QAbstractAnimation::Running);
    EXPECT_EQ(entrance.animation()->duration(), 1500);
    entrance.animation()->pause();

    at(entrance, 10);
    EXPECT_GT(entrance.sparkleOffset(0).width(), -50.0);
    EXPECT_LT(entrance.sparkleOffset(0).width(), 0.0) << "sparkle 0 moves at once";
    EXPECT_GT(entrance.scale(), 0.5);
    for (int i = 1; i < LogoEntrance::sparkleCount; ++i)
        EXPECT_EQ(entrance.sparkleOffset(i), QSizeF(0, 0)) << i;

    at(entrance, 495);
    EXPECT_EQ(entrance.sparkleOffset(5), QSizeF(0, 0));
    EXPECT_DOUBLE_EQ(entrance.sparkleOpacity(5), 0.0);
    at(entrance, 520);
    EXPECT_GT(entrance.sparkleOffset(5).height(), 0.0) << "sparkle 5 leaves after half a second";

    // Sparkle 5 is out and bright until its fade starts at 1.2 s, gone at 1.5 s.
    at(entrance, 1190);
    EXPECT_GT(entrance.sparkleOpacity(5), 0.9);
    EXPECT_LT(entrance.sparkleScale(5), 1.2);
    at(entrance, 1350);
    EXPECT_GT(entrance.sparkleOpacity(5), 0.0);
    EXPECT_LT(entrance.sparkleOpacity(5), 0.9);
    EXPECT_GT(entrance.sparkleScale(5), 1.1);
    at(entrance, 1500);
    for (int i = 0; i < LogoEntrance::sparkleCount; ++i) {
        EXPECT_DOUBLE_EQ(entrance.sparkleOpacity(i), 0.0) << i;
        EXPECT_DOUBLE_EQ(entrance.sparkleScale(i), 1.5) << i;
        EXPECT_EQ(entrance.sparkleOffset(i), LogoEntrance::sparklePositions[i]) << i;
    }
    EXPECT_DOUBLE_EQ(entrance.scale(), 1.0);
    EXPECT_DOUBLE_EQ(entrance.opacity(), 1.0);
}

TEST(LogoEntrance, TheLogoSpringOvershootsBeforeItSettles) {
    // Damping 0.4 goes past full size once; the sparkles' 0.6 barely does.
    double peak = 0;
    for (int ms = 0; ms <= 1500; ms += 10)
        peak = std::max(peak, LogoEntrance::spring(ms / 1000.0, 0.7, 0.4));
    EXPECT_GT(peak, 1.2);
    EXPECT_NEAR(LogoEntrance::spring(1.5, 0.7, 0.4), 1.0, 0.01);
    EXPECT_NEAR(LogoEntrance::spring(1.0, 0.7, 0.6), 1.0, 0.01);
}

TEST(ProgressDots, TheHighlightSpringsToTheNewStepAndSettlesThere) {
    ProgressDotsView dots(OnboardingStep::welcome);
    EXPECT_DOUBLE_EQ(dots.highlight(), 0.0);
    dots.setCurrentStep(OnboardingStep::apiKeySetup);
    EXPECT_EQ(dots.currentStep(), OnboardingStep(OnboardingStep::apiKeySetup));
    EXPECT_EQ(dots.animation()->state(), QAbstractAnimation::Running);
    dots.animation()->pause();
    double peak = 0;
    for (int ms = 0; ms <= 1000; ms += 10) {
        dots.animation()->setCurrentTime(ms);
        peak = std::max(peak, dots.highlight());
        if (ms == 100) {
            EXPECT_GT(dots.highlight(), 0.0);
            EXPECT_LT(dots.highlight(), 1.0);
        }
    }
    EXPECT_GT(peak, 1.0) << "a spring goes a little past its target";
    EXPECT_DOUBLE_EQ(dots.highlight(), 1.0);
}

TEST(GetStartedView, ShowsEachTextOnceInOrder) {
    GetStartedView empty({});
    EXPECT_TRUE(empty.findChildren<QLabel*>().isEmpty());
    GetStartedView view(GetStartedView::onboardingTexts);
    QStringList shown;
    for (QLabel* label : view.findChildren<QLabel*>())
        shown.append(label->text());
    EXPECT_EQ(shown, GetStartedView::onboardingTexts);
    EXPECT_EQ(shown.size(), 6);
    EXPECT_EQ(shown.first(), QStringLiteral("Ask me anything, anywhere."));
}

} // namespace
