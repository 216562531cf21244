// The onboarding page in the dock window on the real X display of the test session.
#include "OnboardingPageFixture.h"
#include "settings/KeychainKeys.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace onboardingtest;
using testsupport::waitUntil;

namespace {

TEST_F(OnboardingPage, ShowsOneStepAtATimeWithItsHeaderAndButtons) {
    open();
    ASSERT_TRUE(page());
    EXPECT_EQ(dock->currentPageName(), QStringLiteral("onboarding"));
    EXPECT_EQ(page()->currentStep(), OnboardingStep(OnboardingStep::welcome));
    EXPECT_EQ(visiblePages(), QList<int>{0});
    EXPECT_EQ(page()->titleLabel(OnboardingStep::welcome), nullptr) << "the welcome page has no header";
    EXPECT_EQ(nav()->dots()->dotCount(), 6);
    EXPECT_EQ(nav()->dots()->currentStep(), OnboardingStep(OnboardingStep::welcome));
    EXPECT_TRUE(nav()->backButton()->isHidden());
    EXPECT_EQ(nav()->primaryButton()->text(), QStringLiteral("Start Setup"));
    EXPECT_EQ(page()->welcomeStep()->headline()->text(), WelcomeStepView::greeting);
    EXPECT_GT(page()->welcomeStep()->headline()->lines(page()->welcomeStep()->headline()->width()).size(), 1)
        << "the greeting wraps within the page";
    screenshot(QStringLiteral("0-welcome"));

    const QStringList labels = {"Start Setup", "Continue", "Continue", "Continue", "Continue", "Close"};
    for (OnboardingStep step : OnboardingStep::allCases()) {
        SCOPED_TRACE(step.rawValue());
        nav()->moveTo(step);
        EXPECT_EQ(visiblePages(), QList<int>{step.rawValue()});
        EXPECT_EQ(nav()->primaryButton()->text(), labels[step.rawValue()]);
        EXPECT_EQ(nav()->backButton()->isVisible(), step.rawValue() >= 1);
        EXPECT_EQ(nav()->dots()->currentStep(), step);
        if (step.rawValue() == 0)
            continue;
        EXPECT_TRUE(page()->titleLabel(step)->isVisible());
        EXPECT_EQ(page()->titleLabel(step)->text(), step.title());
        EXPECT_EQ(page()->subtitleLabel(step)->text(), step.subtitle());
        if (step.rawValue() != 0 && step.rawValue() != 3)
            screenshot(QStringLiteral("%1-step").arg(step.rawValue()));
    }
    EXPECT_EQ(page()->titleLabel(OnboardingStep::launchSetup)->text(), QStringLiteral("Lets test this out!"));
    EXPECT_EQ(page()->getStartedStep()->texts(), GetStartedView::onboardingTexts);
}

TEST_F(OnboardingPage, GoingThroughAllStepsArmsTheAssistantAndEndsOnTheDashboard) {
    open();
    press();
    ASSERT_EQ(page()->currentStep(), OnboardingStep(OnboardingStep::apiKeySetup));
    QTest::keyClicks(page()->apiKeyStep()->keyField(), openAIKey);
    // The key goes to the keyring on its own thread, behind the step's first read.
    const KeychainKeys& keys = page()->apiKeyStep()->keys();
    ASSERT_TRUE(waitUntil([&] { return !keys.isReading() && !keys.isWriting(); }, 20s));
    EXPECT_EQ(secrets.load(settings->serviceName, "api-key-openai").data, openAIKey.toUtf8());

    // Continue waits for the model list.
    server.enqueue({200, openAIList, "application/json", {}, 600ms});
    const size_t requests = server.requestCount();
    press();
    EXPECT_TRUE(page()->apiKeyStep()->isValidating());
    // The request has reached the server, which holds its answer: the step waits for it.
    ASSERT_TRUE(waitUntil([&] { return server.requestCount() == requests + 1; }, 10s));
    EXPECT_EQ(page()->currentStep(), OnboardingStep(OnboardingStep::apiKeySetup));
    EXPECT_EQ(page()->apiKeyStep()->statusText(), QStringLiteral("Validating..."));
    ASSERT_TRUE(waitUntil([&] { return page()->currentStep() == OnboardingStep(OnboardingStep::permissions); }, 10s));
    EXPECT_EQ(server.lastRequest().header("Authorization"), "Bearer " + openAIKey.toStdString());

    // All three granted (the fake's start): Continue is on.
    EXPECT_FALSE(nav()->continueDisabled());
    press();
    ASSERT_EQ(page()->currentStep(), OnboardingStep(OnboardingStep::hotkeySetup));
    EXPECT_FALSE(settings->gotAllPermissions());
    EXPECT_FALSE(service->isInitialized());
    press();
    EXPECT_TRUE(settings->gotAllPermissions());
    EXPECT_TRUE(service->isInitialized());
    EXPECT_EQ(page()->currentStep(), OnboardingStep(OnboardingStep::launchSetup));
    // Back and again: the service starts once (its own preparation), the row prepares each time.
    back();
    press();
    EXPECT_TRUE(waitUntil([&] { return recognizer.initializeCalls == 3; }));
    ASSERT_TRUE(afterTurns(3)); // what the steps queued has run: no fourth preparation
    EXPECT_EQ(recognizer.initializeCalls, 3);

    press();
    ASSERT_EQ(page()->currentStep(), OnboardingStep(OnboardingStep::getStarted));
    EXPECT_FALSE(settings->hasCompletedOnboarding());
    press();
    EXPECT_TRUE(settings->hasCompletedOnboarding());
    EXPECT_EQ(dock->currentPageName(), QStringLiteral("dashboard"));
    EXPECT_TRUE(waitUntil([&] { return page() == nullptr; }));
    EXPECT_EQ(LoginItem::Status::enabled, loginItem->status());
    EXPECT_TRUE(QFile::exists(loginItem->entryPath()));

    // A later dock skips the onboarding.
    delete dock.data();
    dock = new DockWindow(*service, nullptr, {}, [](VantiroService&, QWidget* p) { return new QWidget(p); });
    EXPECT_EQ(dock->currentPageName(), QStringLiteral("dashboard"));
}

TEST_F(OnboardingPage, BackAndForthKeepsWhatWasTypedAndThePermissionsGateTheButton) {
    permissions.microphoneAnswer = PermissionBackend::Answer::notDetermined;
    permissions.accessibilityTrusted = false;
    open();
    nav()->moveTo(OnboardingStep::apiKeySetup);
    APIKeySetupStepView* keys = page()->apiKeyStep();
    const int anthropic = keys->providerPicker()->findText("Anthropic");
    keys->providerPicker()->setCurrentIndex(anthropic);
    Q_EMIT keys->providerPicker()->activated(anthropic);
    QTest::keyClicks(keys->keyField(), QStringLiteral("sk-ant-0123"));
    nav()->moveTo(OnboardingStep::permissions);

    EXPECT_TRUE(nav()->continueDisabled());
    EXPECT_FALSE(nav()->primaryButton()->isEnabled());
    EXPECT_DOUBLE_EQ(primaryOpacity(), 0.3);
    const auto rows = page()->permissionsStep()->rows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0]->button()->text(), QStringLiteral("Grant Access"));
    EXPECT_EQ(rows[1]->button()->text(), QStringLiteral("Granted"));
    EXPECT_FALSE(rows[1]->button()->isEnabled());
    EXPECT_EQ(rows[2]->button()->text(), QStringLiteral("Open Settings"));
    EXPECT_EQ(rows[2]->button()->accessibleName(), QStringLiteral("Accessibility: Open Settings"));
    screenshot(QStringLiteral("2-permissions-missing"));
    QTest::mouseClick(rows[2]->button(), Qt::LeftButton);
    EXPECT_EQ(opener.opened,
              QStringList{"x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"});

    back();
    EXPECT_FALSE(nav()->continueDisabled()) << "going back re-enables Continue at once";
    EXPECT_EQ(keys->providerPicker()->currentText(), QStringLiteral("Anthropic"));
    EXPECT_EQ(keys->keyField()->text(), QStringLiteral("sk-ant-0123"));

    nav()->moveTo(OnboardingStep::permissions);
    EXPECT_TRUE(nav()->continueDisabled());
    permissions.microphoneAnswer = PermissionBackend::Answer::authorized;
    permissions.accessibilityTrusted = true;
    // The next poll of the shared manager turns it on, and the step's own rows follow theirs.
    ASSERT_TRUE(waitUntil([&] { return !nav()->continueDisabled(); }, 20s));
    EXPECT_DOUBLE_EQ(primaryOpacity(), 1.0);
    EXPECT_TRUE(waitUntil([&] { return rows[0]->button()->text() == QStringLiteral("Granted"); }, 5s));
}

TEST_F(OnboardingPage, TheRowCallbackLeftOnTheSharedManagerOutlivesThePage) {
    open();
    nav()->moveTo(OnboardingStep::permissions);
    ASSERT_TRUE(PermissionManager::shared().onUpdate);
    delete dock.data();
    // The page is gone; the shared manager's next check must not reach it.
    PermissionManager::shared().checkAllPermissions();
    SUCCEED();
}

TEST_F(OnboardingPage, TheLoginItemIsRegisteredWhenThePageIsFirstShownUnlessAlreadyEnabled) {
    ASSERT_EQ(loginItem->status(), LoginItem::Status::notRegistered);
    open();
    EXPECT_EQ(loginItem->status(), LoginItem::Status::enabled);
    QFile entry(loginItem->entryPath());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QByteArray written = entry.readAll();
    EXPECT_TRUE(written.contains("Exec=/opt/vt/Vantiro")) << written.toStdString();
    entry.close();
    // An entry already there is left as it is.
    ASSERT_TRUE(entry.open(QIODevice::Append));
    entry.write("X-Marker=kept\n");
    entry.close();
    delete dock.data();
    open();
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    EXPECT_TRUE(entry.readAll().contains("X-Marker=kept"));
}

TEST_F(OnboardingPage, CloseWithAReadOnlySettingsFolderStaysAndSaysWhy) {
    // The folder of the settings file is a plain file: no write can land.
    const QString blocker = dir.filePath("blocked");
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    open(blocker + QStringLiteral("/Vantiro.conf"));
    nav()->moveTo(OnboardingStep::getStarted);
    EXPECT_TRUE(page()->failureMessage()->isHidden());
    press();
    EXPECT_FALSE(settings->hasCompletedOnboarding());
    EXPECT_EQ(dock->currentPageName(), QStringLiteral("onboarding"));
    ASSERT_TRUE(page());
    EXPECT_EQ(page()->currentStep(), OnboardingStep(OnboardingStep::getStarted));
    EXPECT_TRUE(page()->failureMessage()->isVisible());
    EXPECT_EQ(page()->failureMessage()->text(), OnboardingView::writeFailureMessage(defaults->fileName()));
    screenshot(QStringLiteral("5-close-refused"));
}

// What Tab reaches from the navigation row's first button round to it again, by accessible name.
std::string tabChain(QWidget* start) {
    QStringList names;
    start->setFocus(Qt::TabFocusReason);
    QWidget* current = start;
    for (int i = 0; i < 40; ++i) {
        QTest::keyClick(current, Qt::Key_Tab);
        current = QApplication::focusWidget();
        if (!current || current == start)
            break;
        QString name = current->accessibleName();
        if (auto* button = qobject_cast<QAbstractButton*>(current); button && name.isEmpty())
            name = button->text();
        // The video's own control row sits between the play button and the keyboard button.
        if (!current->parentWidget() || current->parentWidget()->accessibleName() != QStringLiteral("Video controls"))
            names.append(name);
    }
    return names.join(QStringLiteral(" | ")).toStdString();
}

TEST_F(OnboardingPage, TheKeyboardReachesEveryControlOfTheShownStepOnly) {
    permissions.microphoneAnswer = PermissionBackend::Answer::notDetermined;
    permissions.speechAnswer = PermissionBackend::Answer::notDetermined;
    permissions.accessibilityTrusted = false;
    open();
    dock->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dock));
    const std::vector<std::string> expected = {
        "",
        "Continue | How to get your API key | Provider | API Key | How to get your API key",
        // Continue waits for the permissions, so it is not reachable.
        "Microphone: Grant Access | Speech Recognition: Grant Access | Accessibility: Open Settings",
        "Continue | Play setup video | Open Keyboard Settings",
        "Continue",
        "Close",
    };
    for (OnboardingStep step : OnboardingStep::allCases()) {
        SCOPED_TRACE(step.rawValue());
        nav()->moveTo(step);
        QWidget* start = step.rawValue() == 0 ? static_cast<QWidget*>(nav()->primaryButton()) : nav()->backButton();
        EXPECT_EQ(tabChain(start), expected[step.rawValue()]);
    }
    // The same controls as the accessibility tree shows them: each with a name and its role.
    nav()->moveTo(OnboardingStep::permissions);
    QAccessibleInterface* row = QAccessible::queryAccessibleInterface(page()->permissionsStep()->rows()[0]->button());
    ASSERT_TRUE(row);
    EXPECT_EQ(row->role(), QAccessible::Button);
    EXPECT_EQ(row->text(QAccessible::Name), QStringLiteral("Microphone: Grant Access"));
}

} // namespace
