#include "platform/Defaults.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(Defaults, TypedReadsFallBackWhenAbsentAndSurviveAReopen) {
    QTemporaryDir dir;
    const QString file = dir.filePath("d.conf");
    {
        Defaults d(file);
        EXPECT_EQ(d.string("name", "fallback"), QStringLiteral("fallback"));
        EXPECT_TRUE(d.boolean("flag", true));
        EXPECT_DOUBLE_EQ(d.real("r", 0.75), 0.75);
        d.setValue("name", QStringLiteral("Ada ⌃ ⇧ T"));
        d.setValue("flag", false);
        d.setValue("r", 0.25);
        d.setValue("Vantiro.SearchHistory", QStringList{"one"});
    }
    Defaults reopened(file);
    EXPECT_EQ(reopened.string("name"), QStringLiteral("Ada ⌃ ⇧ T"));
    EXPECT_FALSE(reopened.boolean("flag", true));
    EXPECT_DOUBLE_EQ(reopened.real("r", 0.75), 0.25);
    EXPECT_EQ(reopened.stringList("Vantiro.SearchHistory"), QStringList{"one"});
}

TEST(Defaults, EveryWriteAndRemovalSignalsItsKey) {
    QTemporaryDir dir;
    Defaults d(dir.filePath("d.conf"));
    QSignalSpy spy(&d, &Defaults::changed);
    d.setValue("a", 1);
    d.remove("a");
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("a"));
    EXPECT_FALSE(d.contains("a"));
}
