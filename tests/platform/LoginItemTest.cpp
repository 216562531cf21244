#include "platform/LoginItem.h"
#include "linux/XdgAutostartLoginItem.h"

#include "RunTask.h"
#include "TempEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using testsupport::readFile;
using testsupport::TempEnvironment;
using testsupport::writeFile;

namespace {

// A shell script at `path` that records that it ran.
void writeMarkerProgram(const QString& path, const QString& marker) {
    ASSERT_TRUE(writeFile(path, ("#!/bin/sh\ntouch '" + marker + "'\n").toUtf8()));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QString validatorOutput(const QString& entry) {
    QProcess validate;
    validate.start(QStringLiteral("desktop-file-validate"), {entry});
    validate.waitForFinished(10000);
    if (validate.exitStatus() != QProcess::NormalExit || validate.exitCode() != 0)
        return QString::fromUtf8(validate.readAllStandardOutput() + validate.readAllStandardError()) + " (failed)";
    return QString::fromUtf8(validate.readAllStandardOutput()).trimmed();
}

} // namespace

TEST(LoginItem, ExecQuotingFollowsTheDesktopEntryRules) {
    const struct {
        const char* program;
        const char* exec;
    } cases[] = {
        {"/usr/bin/vantiro", "/usr/bin/vantiro"},
        {"/opt/My Apps/vantiro", "\"/opt/My Apps/vantiro\""},
        {"/opt/a$b/vantiro", "\"/opt/a\\\\$b/vantiro\""},
        {"/opt/say \"hi\"/vantiro", "\"/opt/say \\\\\"hi\\\\\"/vantiro\""},
        {"/opt/back\\slash/vantiro", "\"/opt/back\\\\\\\\slash/vantiro\""},
        {"/opt/100%/vantiro", "/opt/100%%/vantiro"},
        {"/opt/tick`/vantiro", "\"/opt/tick\\\\`/vantiro\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(XdgAutostartLoginItem::execValue(c.program), QString::fromUtf8(c.exec)) << c.program;
        EXPECT_EQ(XdgAutostartLoginItem::programOfExec(c.exec), QString::fromUtf8(c.program)) << c.exec;
    }
}

TEST(LoginItem, RegisteredEntryValidatesAndLaunchesThisProgram) {
    TempEnvironment env;
    const QString folder = env.path("bin/odd $ \"name\" \\ dir");
    QDir().mkpath(folder);
    const QString program = folder + "/vantiro";
    const QString marker = env.path("launched");
    writeMarkerProgram(program, marker);

    XdgAutostartLoginItem item({}, program);
    EXPECT_EQ(item.entryPath(), env.configHome() + "/autostart/vantiro.desktop");
    EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);
    item.registerItem();
    EXPECT_EQ(item.status(), LoginItem::Status::enabled);
    EXPECT_EQ(validatorOutput(item.entryPath()), QString());

    // gio reads the entry as a desktop would at login.
    QProcess gio;
    gio.start(QStringLiteral("gio"), {QStringLiteral("launch"), item.entryPath()});
    ASSERT_TRUE(gio.waitForFinished(10000));
    EXPECT_EQ(gio.exitCode(), 0) << gio.readAllStandardError().toStdString();
    EXPECT_TRUE(testsupport::waitUntil([&] { return QFile::exists(marker); }, 5s));

    // The entry names the program it needs: with the program removed, as a purge leaves the
    // user's entry, the desktop refuses it instead of starting a missing program.
    EXPECT_TRUE(readFile(item.entryPath()).contains("\nTryExec=" + program.toUtf8().replace("\\", "\\\\") + "\n"));
    ASSERT_TRUE(QFile::remove(marker));
    ASSERT_TRUE(QFile::rename(program, program + ".removed"));
    QProcess removed;
    removed.start(QStringLiteral("gio"), {QStringLiteral("launch"), item.entryPath()});
    ASSERT_TRUE(removed.waitForFinished(10000));
    EXPECT_NE(removed.exitCode(), 0);
    ASSERT_TRUE(QFile::rename(program + ".removed", program));
    EXPECT_FALSE(QFile::exists(marker));

    item.unregisterItem();
    EXPECT_FALSE(QFile::exists(item.entryPath()));
    EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);
    EXPECT_THROW(item.unregisterItem(), LoginItemError);
}

TEST(LoginItem, EntriesMadeElsewhereCountByWhatTheyStart) {
    TempEnvironment env;
    const QString program = env.path("bin/vantiro");
    writeMarkerProgram(program, env.path("m"));
    XdgAutostartLoginItem item({}, program);
    const struct {
        QByteArray body;
        LoginItem::Status expected;
    } cases[] = {
        {"[Desktop Entry]\nType=Application\nName=V\nExec=" + program.toUtf8() + "\n", LoginItem::Status::enabled},
        {"[Desktop Entry]\nExec=" + program.toUtf8() + " --hidden\n", LoginItem::Status::enabled},
        {"[Desktop Entry]\nExec=" + program.toUtf8() + "\nHidden=true\n", LoginItem::Status::notRegistered},
        {"[Desktop Entry]\nExec=" + program.toUtf8() + "\nX-GNOME-Autostart-enabled=false\n",
         LoginItem::Status::notRegistered},
        {"[Desktop Entry]\nExec=/usr/bin/other\n", LoginItem::Status::notRegistered},
        {"[Other Group]\nExec=" + program.toUtf8() + "\n", LoginItem::Status::notRegistered},
        {"[Desktop Entry]\nExec=\"" + program.toUtf8() + "\n", LoginItem::Status::notRegistered},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(writeFile(item.entryPath(), c.body));
        EXPECT_EQ(item.status(), c.expected) << c.body.toStdString();
    }
}

TEST(LoginItem, RegistrationThatCannotWriteThrows) {
    TempEnvironment env;
    const QString blocked = env.path("autostart-is-a-file");
    ASSERT_TRUE(writeFile(blocked, "x"));
    XdgAutostartLoginItem item(blocked, env.path("bin/vantiro"));
    EXPECT_THROW(item.registerItem(), LoginItemError);
    EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);
    XdgAutostartLoginItem newline(env.path("autostart"), env.path("bin/van\ntiro"));
    EXPECT_THROW(newline.registerItem(), LoginItemError);
}
