#include "FakeSecretStore.h"
#include "common/UserSettings.h"
#include "onboarding/OnboardingNavigationView.h"
#include "onboarding/OnboardingStep.h"
#include "platform/Defaults.h"

#include <VTViewerCore/VTNotificationCenter.h>

#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(OnboardingStepTest, RawValuesTitlesAndSubtitles) {
    const auto all = OnboardingStep::allCases();
    ASSERT_EQ(all.size(), 6);
    for (int i = 0; i < all.size(); ++i)
        EXPECT_EQ(all[i].rawValue(), i);
    EXPECT_EQ(OnboardingStep::fromRawValue(0), OnboardingStep(OnboardingStep::welcome));
    EXPECT_FALSE(OnboardingStep::fromRawValue(6));
    EXPECT_FALSE(OnboardingStep::fromRawValue(-1));
    EXPECT_EQ(OnboardingStep(OnboardingStep::welcome).title(), QString());
    EXPECT_EQ(OnboardingStep(OnboardingStep::launchSetup).title(), QStringLiteral("Lets test this out!"));
    EXPECT_EQ(OnboardingStep(OnboardingStep::getStarted).subtitle(), QStringLiteral("Let's get started."));
    EXPECT_EQ(OnboardingStep(OnboardingStep::hotkeySetup).subtitle(),
              QStringLiteral("Use the Fn (🌐) key to activate me. Watch the video for a quick setup guide."));
}

class NavigationTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    Defaults defaults{dir.filePath("defaults.conf")};
    FakeSecretStore secrets;
    UserSettings settings{defaults, secrets};
    OnboardingStep step;
    int starts = 0, prepares = 0, routes = 0;
    OnboardingNavigationView nav{
        OnboardingServices{settings, [this] { ++starts; }, [this] { ++prepares; }, [this] { ++routes; }},
        [this] { return step; }, [this](OnboardingStep s) { step = s; }, 5};

    void answer(const QVariantMap& info) {
        VTNotificationCenter::defaultCenter().post(OnboardingNotifications::apiKeyValidationCompleted, {}, info);
    }
};

TEST_F(NavigationTest, LabelsAndBackPerStep) {
    EXPECT_EQ(nav.dots()->dotCount(), 6);
    EXPECT_EQ(nav.primaryButton()->text(), QStringLiteral("Start Setup"));
    EXPECT_TRUE(nav.backButton()->isHidden());
    nav.continueAction();
    EXPECT_EQ(step, OnboardingStep(OnboardingStep::apiKeySetup));
    EXPECT_EQ(nav.primaryButton()->text(), QStringLiteral("Continue"));
    EXPECT_FALSE(nav.backButton()->isHidden());
    nav.moveTo(OnboardingStep::getStarted);
    EXPECT_EQ(nav.primaryButton()->text(), QStringLiteral("Close"));
    EXPECT_EQ(nav.dots()->currentStep(), OnboardingStep(OnboardingStep::getStarted));
}

TEST_F(NavigationTest, KeyStepWaitsForABoolTrueAndTakesTheFirstAnswer) {
    nav.moveTo(OnboardingStep::apiKeySetup);
    int requests = 0;
    const auto token = VTNotificationCenter::defaultCenter().addObserver(
        OnboardingNotifications::performAPIKeyValidation, nullptr, [&](const VTNotification&) { ++requests; });
    answer({{"isValid", true}}); // not awaited: ignored
    EXPECT_EQ(step, OnboardingStep(OnboardingStep::apiKeySetup));
    for (const QVariantMap& info : {QVariantMap{}, QVariantMap{{"isValid", false}}, QVariantMap{{"isValid", "true"}},
                                    QVariantMap{{"isValid", 1}}}) {
        nav.continueAction();
        EXPECT_TRUE(nav.awaitingValidation());
        answer(info);
        EXPECT_FALSE(nav.awaitingValidation());
        EXPECT_EQ(step, OnboardingStep(OnboardingStep::apiKeySetup));
    }
    nav.continueAction();
    nav.continueAction();
    EXPECT_EQ(requests, 6);
    answer({{"isValid", true}});
    answer({{"isValid", true}});
    EXPECT_EQ(step, OnboardingStep(OnboardingStep::permissions));
    VTNotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(NavigationTest, HotkeyStepStartsAndCloseCompletes) {
    bool gotPermissions = false, showsOnboarding = true;
    auto a = settings.gotPermissionsPublisher.subscribe([&](bool v) { gotPermissions = v; });
    auto b = settings.showsOnboardingPublisher.subscribe([&](bool v) { showsOnboarding = v; });
    nav.moveTo(OnboardingStep::hotkeySetup);
    nav.continueAction();
    EXPECT_TRUE(settings.gotAllPermissions());
    EXPECT_TRUE(gotPermissions);
    EXPECT_EQ(step, OnboardingStep(OnboardingStep::launchSetup));
    nav.goBack();
    nav.continueAction();
    EXPECT_EQ(starts, 2); // the service itself runs start() once per process
    EXPECT_EQ(prepares, 2);
    EXPECT_FALSE(settings.hasCompletedOnboarding());
    nav.continueAction();
    EXPECT_EQ(step, OnboardingStep(OnboardingStep::getStarted));
    nav.continueAction();
    EXPECT_TRUE(settings.hasCompletedOnboarding());
    EXPECT_FALSE(showsOnboarding);
    EXPECT_EQ(routes, 1);
    EXPECT_EQ(step, OnboardingStep(OnboardingStep::getStarted));
}
