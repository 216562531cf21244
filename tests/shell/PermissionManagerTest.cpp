/*
 * Tests how PermissionManager keeps, polls and requests permission states, and how the Linux
 * backend derives its answers. The fixture installs a fake backend and a fake settings opener as
 * the shared ones, so a test sets the answers first, builds a manager, and then counts what
 * reached the fakes. The manager holds its own copy of each state, which changes only when it
 * reads the backend again, so several tests change the backend and check when the copy follows.
 * The Linux backend tests run without the fakes.
 */
#include "common/PermissionManager.h"
#include "linux/LinuxPermissionBackend.h"

#include "FakePermissionBackend.h"
#include "FakeSystemSettingsOpener.h"
#include "RunTask.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using Answer = PermissionBackend::Answer;
using Status = PermissionType::PermissionStatus;

namespace {
class PermissionManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fakes must be shared before a manager exists, because it reads the backend while it
        // is being built.
        PermissionBackend::setShared(&backend);
        SystemSettingsOpener::setShared(&opener);
    }
    void TearDown() override {
        // The fakes are destroyed with the fixture, so the shared pointers are cleared first.
        PermissionBackend::setShared(nullptr);
        SystemSettingsOpener::setShared(nullptr);
    }
    FakePermissionBackend backend;
    FakeSystemSettingsOpener opener;
};
} // namespace

TEST(PermissionType, NamesAndAddresses) {
    EXPECT_EQ(PermissionType::allCases,
              (QList<PermissionType>{PermissionType::microphone, PermissionType::accessibility,
                                     PermissionType::speechRecognition}));
    EXPECT_EQ(PermissionType(PermissionType::speechRecognition).title(), "Speech Recognition");
    EXPECT_EQ(PermissionType(PermissionType::microphone).settingsURL(),
              "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone");
}

TEST_F(PermissionManagerTest, ANewManagerHoldsTheThreeStatesAndNeverAsksForTheOthers) {
    backend.microphoneAnswer = Answer::restricted;
    backend.speechAnswer = Answer::notDetermined;
    // Accessibility is a plain yes or no, so false becomes denied and never notDetermined.
    backend.accessibilityTrusted = false;
    PermissionManager manager;
    EXPECT_EQ(manager.permissionStatus().size(), 3);
    EXPECT_EQ(manager.status(PermissionType::microphone), Status::restricted);
    EXPECT_EQ(manager.status(PermissionType::accessibility), Status::denied);
    EXPECT_EQ(manager.status(PermissionType::speechRecognition), Status::notDetermined);
    // Voice control is not among the three states held; it answers notDetermined without asking
    // the backend.
    EXPECT_EQ(manager.status(PermissionType::voiceControl), Status::notDetermined);
    // One read for each held permission at construction. The status calls above were answered from
    // the held copies.
    EXPECT_EQ(backend.reads, 3);
}

TEST_F(PermissionManagerTest, EveryPollCallsOnUpdateWithWhetherAllThreeAreGranted) {
    PermissionManager manager;
    std::vector<bool> updates;
    manager.onUpdate = [&updates](bool all) { updates.push_back(all); };
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !updates.empty(); }, std::chrono::seconds(4)));
    // The first callback comes from the poll timer and not from construction or from setting the
    // callback. The lower bound leaves room for a coarse timer.
    EXPECT_GE(clock.elapsed(), 1800);
    EXPECT_EQ(updates, std::vector<bool>{true});

    // Unchanged states still call back; any one missing makes it false.
    manager.checkAllPermissions();
    backend.speechAnswer = Answer::restricted;
    manager.checkAllPermissions();
    EXPECT_EQ(updates, (std::vector<bool>{true, true, false}));
}

TEST_F(PermissionManagerTest, ARefusedPermissionOpensItsSettingsPageAndChangesNothing) {
    backend.microphoneAnswer = Answer::denied;
    backend.accessibilityTrusted = false;
    PermissionManager manager;
    // The spy starts after construction, so the first reading of the states is not counted.
    QSignalSpy changes(&manager, &PermissionManager::permissionStatusChanged);
    // Once a permission is denied, a request leads to the settings page and the backend is not
    // asked at all.
    manager.requestPermission(PermissionType::microphone);
    manager.requestPermission(PermissionType::accessibility);
    EXPECT_EQ(opener.opened,
              QStringList({"x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone",
                           "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"}));
    EXPECT_EQ(backend.microphoneRequests, 0);
    EXPECT_EQ(backend.accessibilityPrompts, 0);
    // A read-back after a request comes one recheck delay later; a timer started after the
    // requests comes due after it (and before the next poll).
    EXPECT_TRUE(
        testsupport::holdsWhenTimerFires([&] { return changes.count() == 0; }, PermissionManager::recheckDelay));
    EXPECT_EQ(changes.count(), 0);
}

TEST_F(PermissionManagerTest, AnUndecidedOrRestrictedPermissionIsAskedForAndReadOneSecondLater) {
    // A restricted permission takes the same path as an undecided one: the backend is asked and no
    // settings page opens.
    for (Answer before : {Answer::notDetermined, Answer::restricted}) {
        backend.microphoneAnswer = before;
        backend.microphoneRequests = 0;
        backend.microphoneAfterRequest = std::nullopt;
        // A fresh manager in each round picks up the state in `before` when it is built.
        PermissionManager manager;
        QElapsedTimer sinceRequest;
        // Started before the request, so the measured time covers the whole delay.
        sinceRequest.start();
        manager.requestPermission(PermissionType::microphone);
        EXPECT_EQ(backend.microphoneRequests, 1);
        EXPECT_TRUE(opener.opened.isEmpty());
        // The user answers after the request was made; the answer is read a second later, not before.
        backend.microphoneAnswer = Answer::authorized;
        // The backend already says authorized, but the manager still shows the state it read
        // before the request.
        EXPECT_EQ(manager.status(PermissionType::microphone),
                  before == Answer::restricted ? Status::restricted : Status::notDetermined);
        EXPECT_TRUE(
            testsupport::waitUntil([&] { return manager.status(PermissionType::microphone) == Status::authorized; },
                                   std::chrono::seconds(10)));
        // A coarse timer may fire up to 5% early.
        EXPECT_GE(sinceRequest.elapsed(), 950);
    }
}

TEST(LinuxPermissionBackend, SpeechNeedsAModelForTheLocalesLanguage) {
    QTemporaryDir models;
    // All three look into the same directory, empty at first, and differ only in their locale.
    LinuxPermissionBackend english(models.path(), "en_US"), german(models.path(), "de_DE"), plain(models.path(), "C");
    EXPECT_EQ(english.speechRecognition(), Answer::denied);
    // The directory is looked at on each call, so the same English object changes its answer once
    // the model folder exists. The "C" locale is served by the English model, while German still
    // has none.
    ASSERT_TRUE(QDir(models.path()).mkpath("en-us/en-us"));
    EXPECT_EQ(english.speechRecognition(), Answer::authorized);
    EXPECT_EQ(plain.speechRecognition(), Answer::authorized);
    EXPECT_EQ(german.speechRecognition(), Answer::denied);

    // The model Debian installs for the tests.
    EXPECT_EQ(LinuxPermissionBackend({}, "en_GB").speechRecognition(), Answer::authorized)
        << LinuxPermissionBackend::defaultModelDirectory().toStdString();
}

TEST(LinuxPermissionBackend, AccessibilityNeedsX11) {
    // This needs a platform plugin other than xcb, whereas the desktop permission test requires
    // xcb, so the two cannot pass in the same session.
    ASSERT_NE(QGuiApplication::platformName(), "xcb");
    EXPECT_FALSE(LinuxPermissionBackend().isAccessibilityTrusted(false));
}
