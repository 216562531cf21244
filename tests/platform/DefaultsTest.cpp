#include "platform/Defaults.h"

#include "ConsoleCapture.h"

#include <QDir>
#include <QFile>
#include <QSettings>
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

namespace {
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The file's bytes under a new name: QSettings shares what it read of a file among the objects of
// a process, so only a name it has not seen is read from the disk again.
QString freshCopy(const QString& path) {
    static int copies = 0;
    const QString copy = path + QStringLiteral(".copy%1").arg(++copies);
    return QFile::copy(path, copy) ? copy : QString();
}
} // namespace

// A value cut short inside its quotes and a line of junk: each is left out on its own, said once,
// and the lines after them keep their values; later writes stick and the file stays one that
// QSettings reads as INI.
TEST(Defaults, ADamagedFileLosesOnlyItsBadLinesAndLaterWritesStick) {
    QTemporaryDir dir;
    const QString file = dir.filePath("Vantiro.conf");
    const QByteArray damaged = "[General]\n"
                               "userName=Ada\n"
                               "this line is junk\n"
                               "profile=\"I like tea, co\n"
                               "persona=calm\n"
                               "selectedAIProvider=anthropic\n"
                               "hasCompletedOnboarding=true\n"
                               "Vantiro.SearchHistory=otters, \"rivers, lakes\"\n";
    writeFile(file, damaged);
    testsupport::ConsoleCapture console;
    {
        Defaults d(file);
        EXPECT_EQ(d.string("userName"), "Ada");
        EXPECT_EQ(d.string("persona"), "calm");
        EXPECT_EQ(d.string("selectedAIProvider"), "anthropic");
        EXPECT_TRUE(d.boolean("hasCompletedOnboarding"));
        EXPECT_EQ(d.stringList("Vantiro.SearchHistory"), (QStringList{"otters", "rivers, lakes"}));
        EXPECT_FALSE(d.contains("profile"));
        EXPECT_EQ(d.droppedLines(), (QList<Defaults::DroppedLine>{{3, "", "not a setting (no '=')"},
                                                                  {4, "profile", "a quote that is never closed"}}));
        const QStringList lines = console.lines();
        ASSERT_EQ(lines.size(), 4) << console.text().toStdString();
        EXPECT_EQ(lines[0], "⚠️ Settings: 2 lines of " + file +
                                " could not be read and were left out; every other setting keeps its value:");
        EXPECT_EQ(lines[1], "   - line 3: not a setting (no '=')");
        EXPECT_EQ(lines[2], "   - line 4 (profile): a quote that is never closed");
        EXPECT_EQ(lines[3], "   The file as it was is kept in " + file + ".damaged.");
        EXPECT_EQ(readFile(file + ".damaged"), damaged);
        // Written again without them at once: the next start reads it whole.
        const QByteArray rewritten = readFile(file);
        EXPECT_FALSE(rewritten.contains("junk")) << rewritten.toStdString();
        EXPECT_FALSE(rewritten.contains("profile")) << rewritten.toStdString();
        EXPECT_TRUE(rewritten.contains("persona=calm")) << rewritten.toStdString();
        EXPECT_EQ(QFile::permissions(file + ".damaged") & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0)
            << "the copy is the user's alone";
        // The user is told once.
        const QString notice = d.takeDamageNotice();
        EXPECT_TRUE(notice.contains("line 4 (profile): a quote that is never closed")) << notice.toStdString();
        EXPECT_TRUE(notice.contains("line 3: not a setting")) << notice.toStdString();
        EXPECT_EQ(d.takeDamageNotice(), QString());

        QSignalSpy failed(&d, &Defaults::writeFailed);
        EXPECT_TRUE(d.setValue("userName", "Grace"));
        EXPECT_TRUE(d.setValue("profile", "I like tea, coffee"));
        EXPECT_TRUE(d.remove("selectedAIProvider"));
        EXPECT_EQ(failed.count(), 0);
        EXPECT_EQ(d.string("userName"), "Grace");
        EXPECT_EQ(console.lines().size(), 4) << "said once: " << console.text().toStdString();
    }
    console.clear();
    const QString written = freshCopy(file);
    Defaults reopened(written);
    EXPECT_EQ(reopened.string("userName"), "Grace");
    EXPECT_EQ(reopened.string("profile"), "I like tea, coffee");
    EXPECT_EQ(reopened.string("persona"), "calm");
    EXPECT_FALSE(reopened.contains("selectedAIProvider"));
    EXPECT_TRUE(reopened.droppedLines().isEmpty());
    EXPECT_EQ(reopened.takeDamageNotice(), QString());
    EXPECT_TRUE(console.lines().isEmpty()) << console.text().toStdString();
    // Still the INI file of QSettings, with the same keys and values.
    QSettings ini(freshCopy(file), QSettings::IniFormat);
    EXPECT_EQ(ini.status(), QSettings::NoError);
    EXPECT_EQ(ini.value("userName").toString(), "Grace");
    EXPECT_EQ(ini.value("profile").toString(), "I like tea, coffee");
    EXPECT_EQ(ini.value("Vantiro.SearchHistory").toStringList(), (QStringList{"otters", "rivers, lakes"}));
    EXPECT_TRUE(ini.value("hasCompletedOnboarding").toBool());
}

// Each kind of line that Qt's INI reader refuses, or that runs on into the lines after it, is left
// out by itself; lines it reads whole keep their values exactly.
TEST(Defaults, EachBadLineIsLeftOutOnItsOwn) {
    const struct {
        const char* name;
        QByteArray line;
        QList<Defaults::DroppedLine> dropped;
        const char* key = nullptr; // a key the line sets when it is kept
        QVariant value;
    } cases[] = {
        {"quote never closed", "a=\"open", {{2, "a", "a quote that is never closed"}}},
        {"quote opened after text", "a=it's \"so", {{2, "a", "a quote that is never closed"}}},
        {"junk", "%%%", {{2, "", "not a setting (no '=')"}}},
        {"no name", "=value", {{2, "", "a setting without a name"}}},
        {"backslash at the end", "a=one\\", {{2, "a", "a backslash at its end, which would join the next line to it"}}},
        {"section never closed",
         "[Other\nx=1",
         {{2, "", "a section name without its closing ']'"}, {3, "x", "under a section name without its closing ']'"}}},
        {"quoted text", "a=\"tea, coffee\"", {}, "a", QStringLiteral("tea, coffee")},
        {"escaped quote", "a=say \\\"hi", {}, "a", QStringLiteral("say \"hi")},
        {"comment after a value", "a=tea ;milk", {}, "a", QStringLiteral("tea")},
        {"comment line", "; a note", {}},
        {"blank line", "   ", {}},
        {"an escaped line break", "a=one\\ntwo", {}, "a", QStringLiteral("one\ntwo")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* end : {"\n", "\r\n"}) {
            SCOPED_TRACE(end[0] == '\r' ? "CRLF" : "LF");
            QTemporaryDir dir;
            const QString file = dir.filePath("d.conf");
            QByteArray bytes = "[General]\n" + c.line + "\n[General]\nafter=kept\n";
            bytes.replace("\n", end);
            writeFile(file, bytes);
            testsupport::ConsoleCapture console;
            Defaults d(file);
            EXPECT_EQ(d.string("after"), "kept");
            EXPECT_EQ(d.droppedLines(), c.dropped);
            if (c.key) {
                EXPECT_EQ(d.value(c.key), c.value);
            }
            EXPECT_EQ(console.lines().isEmpty(), c.dropped.isEmpty()) << console.text().toStdString();
            EXPECT_EQ(QFile::exists(file + ".damaged"), !c.dropped.isEmpty());
        }
    }
}

// QSettings keeps the first error it met for good; a write after a refused one is judged by itself.
TEST(Defaults, AWriteAfterARefusedOneIsJudgedByItself) {
    QTemporaryDir dir;
    const QString file = dir.filePath("cfg/d.conf");
    QDir().mkpath(dir.filePath("cfg"));
    Defaults d(file);
    ASSERT_TRUE(d.setValue("persona", "calm"));
    const QByteArray before = readFile(file);
    QDir(dir.filePath("cfg")).removeRecursively();
    writeFile(dir.filePath("cfg"), {});
    EXPECT_FALSE(d.setValue("persona", "loud"));
    // The folder comes back with the file as it was.
    ASSERT_TRUE(QFile::remove(dir.filePath("cfg")));
    QDir().mkpath(dir.filePath("cfg"));
    writeFile(file, before);
    QSignalSpy failed(&d, &Defaults::writeFailed);
    EXPECT_TRUE(d.setValue("userName", "Ada"));
    EXPECT_EQ(failed.count(), 0);
    Defaults reopened(freshCopy(file));
    EXPECT_EQ(reopened.string("userName"), "Ada");
    EXPECT_EQ(reopened.string("persona"), "calm");
}

// Values of every kind this program keeps are written as QSettings writes its INI files and read
// back as QSettings reads them, both ways.
TEST(Defaults, TheFileIsQSettingsIniBothWays) {
    QTemporaryDir dir;
    const QString ours = dir.filePath("ours.conf");
    const QString theirs = dir.filePath("theirs.conf");
    const QList<QPair<QString, QVariant>> values{
        {"text", QStringLiteral("a, b; c=d \"q\" \\ ⌃ ⇧ T\nsecond line")},
        {"spaced", QStringLiteral("  padded  ")},
        {"flag", true},
        {"real", 0.75},
        {"count", 42},
        {"list", QStringList{"one", "two, three"}},
        {"bytes", QByteArray("\x01\xff", 2)},
        {"Group/inner", QStringLiteral("grouped")},
    };
    {
        Defaults d(ours);
        QSettings ini(theirs, QSettings::IniFormat);
        for (const auto& [key, value] : values) {
            ASSERT_TRUE(d.setValue(key, value));
            ini.setValue(key, value);
        }
        ini.sync();
    }
    QSettings readByQt(freshCopy(ours), QSettings::IniFormat);
    Defaults readByUs(freshCopy(theirs));
    for (const auto& [key, value] : values) {
        SCOPED_TRACE(key.toStdString());
        EXPECT_EQ(readByQt.value(key).toString(), value.toString());
        EXPECT_EQ(readByUs.value(key).toString(), value.toString());
    }
    EXPECT_EQ(readByQt.value("list").toStringList(), (QStringList{"one", "two, three"}));
    EXPECT_EQ(readByUs.stringList("list"), (QStringList{"one", "two, three"}));
    EXPECT_EQ(readByUs.value("bytes").toByteArray(), QByteArray("\x01\xff", 2));
    EXPECT_TRUE(readByUs.droppedLines().isEmpty());
}
