/*
 * Tests the dashboard page: its greeting, its help text, the hourly refresh and the social links.
 * The fixture puts a hand-set clock in place of the shared one and keeps the settings in a
 * temporary directory, so the greeting depends only on what a test sets. The refresh timer itself
 * still runs in real time, which is why the test that waits for a tick sets the clock one second
 * before the hour. Texts derived from settings are awaited through the event loop where the labels
 * are checked.
 */
#include "shell/DockViewContent.h"
#include "TestPaths.h"
#include "common/UserSettings.h"

#include "FakeSecretStore.h"
#include "RunTask.h"
#include "TempEnvironment.h"

#include "platform/Clock.h"
#include "platform/Defaults.h"

#include <QDir>
#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {
// Stands still until a test assigns a new time.
class SetClock final : public Clock {
public:
    QDateTime time;
    QDateTime now() const override { return time; }
};

// The date is fixed, so that times built in different places of a test can be compared with each
// other.
QDateTime at(int h, int m, int s) {
    return QDateTime(QDate(2026, 12, 15), QTime(h, m, s));
}

Corvale::User account(std::optional<QString> name) {
    return Corvale::User("dev", std::move(name), {}, {}, {}, QDateTime::currentDateTimeUtc());
}

class DockViewContentTest : public ::testing::Test {
protected:
    // The shared clock is in place before a test body builds its page. Nine o'clock makes the
    // default greeting "Good morning".
    DockViewContentTest() : defaults(env.path("config/Vantiro.conf")), settings(defaults, secrets) {
        clock.time = at(9, 0, 0);
        Clock::setShared(&clock);
    }
    // The clock is a member of the fixture, so the shared pointer has to be cleared before it goes
    // away.
    ~DockViewContentTest() override { Clock::setShared(nullptr); }
    QString shownGreeting(const DockViewContent& page) { return page.findChild<QLabel*>("greeting")->text(); }

    // The order of these members matters: the defaults file lies inside the environment, and the
    // settings are built on the defaults and the secret store.
    testsupport::TempEnvironment env;
    Defaults defaults;
    FakeSecretStore secrets;
    UserSettings settings;
    SetClock clock;
};
} // namespace

TEST(DockGreeting, FollowsTheHour) {
    // Each pair of rows sits on either side of a boundary: the afternoon starts at 12:00:00 and
    // the evening at 17:00:00, each with its first second included.
    const struct {
        QTime time;
        const char* greeting;
    } cases[] = {
        {QTime(0, 0, 0), "Good morning"},      {QTime(11, 59, 59), "Good morning"}, {QTime(12, 0, 0), "Good afternoon"},
        {QTime(16, 59, 59), "Good afternoon"}, {QTime(17, 0, 0), "Good evening"},   {QTime(23, 59, 59), "Good evening"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DockViewContent::greeting(QDateTime(QDate(2026, 6, 1), c.time)), c.greeting)
            << c.time.toString().toStdString();
}

TEST(DockKeyName, MapsTheStoredWord) {
    // Upper and lower case in the stored word make no difference, as "FN" and "caps LOCK" show.
    const struct {
        const char* word;
        const char* shown;
    } cases[] = {
        {"FN", "Fn"},
        {"rightcmd", "Right Command"},
        {"RightShift", "Right Shift"},
        {"rightctrl", "Right Control"},
        {"rightopt", "Right Option"},
        {"Ctrl", "⌃"},
        {"alt", "⌥"},
        {"command", "⌘"},
        {"shift", "⇧"},
        {"space", "Space"},
        {"caps LOCK", "Caps Lock"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DockViewContent::keyDisplayName(QString::fromUtf8(c.word)), QString::fromUtf8(c.shown)) << c.word;
}

TEST_F(DockViewContentTest, GreetsByTheSettingsNameThenTheAccountNameThenUser) {
    DockViewContent page(settings, defaults);
    EXPECT_EQ(page.userDisplayName(), "User");
    // An empty account name counts as no name at all.
    page.setUser(account(QString("")));
    EXPECT_EQ(page.userDisplayName(), "User");
    page.setUser(account(QString("Ada")));
    EXPECT_EQ(shownGreeting(page), "Good morning, Ada");
    // The settings name wins over "Ada" even when it is a single space, because it is not trimmed.
    settings.setUserName(" ");
    EXPECT_EQ(page.userDisplayName(), " ");

    // A change in the settings shows at once.
    settings.setUserName("Grace");
    EXPECT_TRUE(testsupport::waitUntil([&] { return shownGreeting(page) == "Good morning, Grace"; }));
}

TEST_F(DockViewContentTest, TheHelpTextNamesTheActivationKey) {
    DockViewContent page(settings, defaults);
    settings.setVoiceShortcut("FN");
    EXPECT_EQ(page.helpText(),
              QString::fromUtf8("Press and hold Fn (🌐) key to activate VT. When you release the key, VT "
                                "will respond accordingly\n\nVantiro can make mistakes. Please "
                                "double-check responses."));
    settings.setVoiceShortcut("rightcmd");
    // The globe in brackets belongs to Fn alone; other keys are followed directly by "key".
    EXPECT_TRUE(page.helpText().startsWith("Press and hold Right Command key to activate VT. When"));
    EXPECT_TRUE(testsupport::waitUntil([&] { return page.findChild<QLabel*>("help")->text() == page.helpText(); }));
}

TEST_F(DockViewContentTest, RefreshesAtEveryFullHourWhileShown) {
    clock.time = at(10, 59, 30);
    DockViewContent page(settings, defaults);
    // From 10:59:30 to 11:00:00 is 30 seconds, which becomes a timer interval of 30000 ms once the
    // page is shown.
    EXPECT_EQ(page.secondsUntilNextHour(), 30);
    EXPECT_FALSE(page.isTimerRunning());
    page.show();
    EXPECT_TRUE(page.isTimerRunning());
    EXPECT_EQ(page.timerInterval(), 30000);

    // Shown again a second before noon: the tick at 12:00 finds the afternoon and schedules the next hour.
    page.hide();
    clock.time = at(11, 59, 59);
    page.show();
    EXPECT_EQ(page.timerInterval(), 1000);
    // Moved by hand before the timer fires, so the new greeting proves that the tick read the
    // clock again.
    clock.time = at(12, 0, 0);
    EXPECT_TRUE(
        testsupport::waitUntil([&] { return shownGreeting(page) == "Good afternoon, User"; }, std::chrono::seconds(3)));
    EXPECT_EQ(page.currentTime(), at(12, 0, 0));
    // On the full hour itself the next one is 3600 seconds away, not zero.
    EXPECT_EQ(page.timerInterval(), 3600 * 1000);
    EXPECT_TRUE(page.isTimerRunning());

    page.resize(1024, 700);
    page.setStyleSheet("background-color: #1c1c1f;");
    QDir().mkpath(testsupport::buildPath(SHELL_SCREENSHOT_DIR));
    EXPECT_TRUE(page.grab().save(testsupport::buildPath(SHELL_SCREENSHOT_DIR "/dashboard.png")));

    page.hide();
    EXPECT_FALSE(page.isTimerRunning());
}

TEST_F(DockViewContentTest, TheLinksOpenOnlyWebAddresses) {
    DockViewContent page(settings, defaults);
    const QList<SocialLink*> links = page.links();
    ASSERT_EQ(links.size(), 4);
    QStringList texts;
    for (SocialLink* link : links)
        texts << link->text();
    EXPECT_EQ(texts,
              QStringList({"Updates & launches", "Community & discussions", "Manual & how-tos", "Feature demos"}));
    QList<QUrl> opened;
    SocialLink link("x-logo", "Updates & launches", "https://example.org/news");
    SocialLink empty("x-logo", "Nothing", "");
    SocialLink local("x-logo", "Local", "file:///etc/passwd");
    // The opener is replaced so that no browser starts and each address that gets through is
    // recorded.
    for (SocialLink* l : {&link, &empty, &local})
        l->opener = [&opened](const QUrl& url) {
            opened << url;
            return true;
        };
    QTest::mouseClick(link.findChild<QLabel*>("text"), Qt::LeftButton);
    QTest::mouseClick(link.findChild<QToolButton*>("icon"), Qt::LeftButton);
    empty.open();
    local.open();
    // The text and the icon each opened the news page once; the empty address and the file address
    // never reached the opener.
    EXPECT_EQ(opened, QList<QUrl>({QUrl("https://example.org/news"), QUrl("https://example.org/news")}));
}
