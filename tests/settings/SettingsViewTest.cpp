/*
 * Checks the pane titles, the launch-at-login switch and the profile name field, each on its own
 * object with no settings window around it. The login item and the secret store are fakes, while
 * the defaults file is a real one in a temporary folder.
 */
#include "settings/SettingsView.h"
#include "settings/SettingsPanes.h"

#include "FakeLoginItem.h"
#include "FakeSecretStore.h"

#include "common/UserSettings.h"

#include "platform/Defaults.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

TEST(SettingOption, TitlesInOrderAndExactLookup) {
    QStringList titles;
    for (SettingOption o : SettingOptions::allCases())
        titles << SettingOptions::rawValue(o);
    EXPECT_EQ(titles, QStringList({"General", "Profile", "Persona", "Shortcuts", "AI Provider", "Search Provider",
                                   "Speech Provider", "About"}));
    EXPECT_EQ(SettingOptions::fromRawValue("AI Provider"), SettingOption::aiProvider);
    // A wrong case, a trailing space and an empty string all find nothing: the lookup neither
    // folds case nor trims.
    for (const char* t : {"ai provider", "AI Provider ", ""})
        EXPECT_FALSE(SettingOptions::fromRawValue(t).has_value()) << t;
}

TEST(GeneralView, SwitchFollowsTheLoginItem) {
    FakeLoginItem item;
    GeneralView view(item);
    EXPECT_FALSE(view.launchAtLoginSwitch()->isChecked());
    view.launchAtLoginSwitch()->click();
    EXPECT_EQ(item.registerCalls, 1);
    item.current = LoginItem::Status::notRegistered;
    item.failRegistration = true;
    // The switch is put to off first so that the click below asks for on, which the fake now
    // refuses.
    view.launchAtLoginSwitch()->setChecked(false);
    view.launchAtLoginSwitch()->click(); // refused: back to off at the next refresh
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view.launchAtLoginSwitch()->isChecked(); }, 10000));
    item.current = LoginItem::Status::enabled; // made outside
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.launchAtLoginSwitch()->isChecked(); }, 10000));
}

TEST(PersonalizationView, NameIsStoredAndCutAtThirtyWords) {
    QTemporaryDir dir;
    Defaults defaults(dir.filePath("d.conf"));
    FakeSecretStore secrets;
    UserSettings settings(defaults, secrets);
    PersonalizationView view(settings);
    QStringList words;
    // This makes w0 to w30, one word over the limit of thirty, so w30 is the one that must go.
    for (int i = 0; i < 31; ++i)
        words << QStringLiteral("w%1").arg(i);
    // The words are typed with two spaces between them and are expected back with one.
    view.nameField()->setText(words.join("  "));
    EXPECT_EQ(settings.userName(), words.mid(0, 30).join(' '));
    // A second Defaults on the same path reads the name without going through the settings object
    // that stored it.
    EXPECT_EQ(Defaults(dir.filePath("d.conf")).string("userName"), words.mid(0, 30).join(' '));
}
