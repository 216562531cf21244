// The onboarding page in the dock window on the real X display of the test session, as the tests build it.
#pragma once
#include "LoopbackServer.h"
#include "RunTask.h"
#include "TestPaths.h"

#include "FakePermissionBackend.h"
#include "FakeSecretStore.h"
#include "FakeSystemSettingsOpener.h"

#include "common/UserSettings.h"
#include "onboarding/APIKeySetupStepView.h"
#include "onboarding/ClearVideoPlayer.h"
#include "onboarding/LaunchSetupView.h"
#include "onboarding/OnboardingButton.h"
#include "onboarding/OnboardingView.h"
#include "onboarding/PermissionsStepView.h"
#include "onboarding/ShortcutSetupStepView.h"
#include "onboarding/WelcomeStepView.h"
#include "session/VantiroService.h"
#include "shell/DockWindow.h"

#include "linux/XdgAutostartLoginItem.h"
#include "platform/Defaults.h"
#include "platform/HttpClient.h"
#include "platform/LoginItem.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QMediaPlayer>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace onboardingtest {

using namespace std::chrono_literals;
using testsupport::waitUntil;

using testsupport::afterTurns;

class CountingRecognizer final : public SpeechRecognition {
public:
    int initializeCalls = 0;
    QCoro::Task<> initialize() override {
        ++initializeCalls;
        co_return;
    }
    void startListening() override {}
    void stopListening() override {}
    void cancelListening() override {}
    void setOnRecognitionComplete(ResultCallback) override {}
};

const char* const openAIList =
    R"({"object":"list","data":[{"id":"gpt-4o","object":"model","created":1715367049,"owned_by":"system"}]})";
const QString openAIKey = QStringLiteral("sk-proj-0123456789abcdefghij");

class OnboardingPage : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::unique_ptr<Defaults> defaults;
    FakeSecretStore secrets;
    std::unique_ptr<UserSettings> settings;
    FakePermissionBackend permissions;
    FakeSystemSettingsOpener opener;
    std::unique_ptr<XdgAutostartLoginItem> loginItem;
    testsupport::LoopbackServer server;
    CountingRecognizer recognizer;
    std::unique_ptr<VantiroService> service;
    QPointer<DockWindow> dock;
    QString videoResource;

    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        PermissionBackend::setShared(&permissions);
        SystemSettingsOpener::setShared(&opener);
        loginItem =
            std::make_unique<XdgAutostartLoginItem>(dir.filePath("autostart"), QStringLiteral("/opt/vt/Vantiro"));
    }
    void TearDown() override {
        delete dock.data();
        service.reset();
        // The shared manager polls for the rest of the run; it must not see our fake go.
        PermissionManager::shared().onUpdate = {};
        PermissionBackend::setShared(nullptr);
        SystemSettingsOpener::setShared(nullptr);
    }

    // The dock window as the application makes it, on the onboarding route.
    void open(const QString& settingsFile = {}) {
        defaults = std::make_unique<Defaults>(settingsFile.isEmpty() ? dir.filePath("Vantiro.conf") : settingsFile);
        settings = std::make_unique<UserSettings>(*defaults, secrets);
        VantiroService::Parts parts;
        parts.userSettings = settings.get();
        parts.defaults = defaults.get();
        parts.speechRecognizer = &recognizer;
        parts.hotkeysAvailable = false;
        service = std::make_unique<VantiroService>(parts);
        service->setUser(VantiroService::User(QStringLiteral("local"), std::nullopt, std::nullopt, std::nullopt,
                                              std::nullopt, QDateTime::currentDateTimeUtc()));
        service->updateRoute();
        const auto dashboard = [](VantiroService&, QWidget* parent) -> QWidget* {
            auto* page = new QLabel(QStringLiteral("dashboard"), parent);
            page->setObjectName(QStringLiteral("dashboard"));
            return page;
        };
        const auto onboarding = [this](VantiroService& s, QWidget* parent) -> QWidget* {
            OnboardingOptions options;
            options.defaults = defaults.get();
            options.modelHosts = {server.baseUrl(), server.baseUrl(), server.baseUrl()};
            options.loginItem = loginItem.get();
            options.videoResource = videoResource;
            options.apiKeyHelpAddress = QString();
            return new OnboardingView(OnboardingView::servicesFor(s), options, parent);
        };
        dock = new DockWindow(*service, nullptr, dashboard, onboarding);
        dock->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dock));
    }

    OnboardingView* page() const { return dock ? dock->findChild<OnboardingView*>() : nullptr; }
    OnboardingNavigationView* nav() const { return page()->navigation(); }
    void press() { QTest::mouseClick(nav()->primaryButton(), Qt::LeftButton); }
    void back() { QTest::mouseClick(nav()->backButton(), Qt::LeftButton); }

    QList<int> visiblePages() const {
        QList<int> shown;
        for (OnboardingStep step : OnboardingStep::allCases())
            if (page()->stepPage(step)->isVisible())
                shown.append(step.rawValue());
        return shown;
    }

    double primaryOpacity() const {
        return static_cast<QGraphicsOpacityEffect*>(nav()->primaryButton()->graphicsEffect())->opacity();
    }

    void screenshot(const QString& name) {
        // Drawn now rather than on a later turn, once the server shows the window.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dock));
        dock->repaint();
        QCoreApplication::processEvents();
        QDir().mkpath(testsupport::buildPath(ONBOARDING_SCREENSHOT_DIR));
        // From the X server, so that the video window is in the picture too.
        const QPixmap shot = dock->screen()->grabWindow(dock->winId());
        EXPECT_TRUE(shot.save(testsupport::buildPath(ONBOARDING_SCREENSHOT_DIR "/%1.png").arg(name)));
    }
};

} // namespace onboardingtest
