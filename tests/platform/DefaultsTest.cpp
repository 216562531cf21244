#include "platform/Defaults.h"

#include <QDir>
#include <QFile>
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

TEST(Defaults, RefusedWriteIsReportedAndTheStoredValueStays) {
    QTemporaryDir dir;
    // A plain file where the folder should be: no write can succeed, even as root.
    const QString blocker = dir.filePath("Vantiro");
    {
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    Defaults d(blocker + "/Vantiro.conf");
    QSignalSpy changed(&d, &Defaults::changed);
    QSignalSpy failed(&d, &Defaults::writeFailed);
    EXPECT_FALSE(d.setValue("userName", "Ada"));
    EXPECT_FALSE(d.contains("userName"));
    EXPECT_FALSE(d.remove("userName"));
    EXPECT_EQ(changed.count(), 0);
    ASSERT_EQ(failed.count(), 2);
    EXPECT_EQ(failed.at(0).at(0).toString(), "userName");
}

TEST(Defaults, RefusedWriteRestoresThePreviousValue) {
    QTemporaryDir dir;
    const QString file = dir.filePath("cfg/d.conf");
    QDir().mkpath(dir.filePath("cfg"));
    Defaults d(file);
    ASSERT_TRUE(d.setValue("persona", "calm"));
    // Swap the folder for a plain file so the next write cannot land.
    QDir(dir.filePath("cfg")).removeRecursively();
    {
        QFile f(dir.filePath("cfg"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QSignalSpy failed(&d, &Defaults::writeFailed);
    EXPECT_FALSE(d.setValue("persona", "loud"));
    EXPECT_EQ(d.string("persona"), "calm");
    EXPECT_EQ(failed.count(), 1);
}
