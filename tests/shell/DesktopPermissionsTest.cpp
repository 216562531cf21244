/*
 * Checks the Linux permission backend and the settings opener against a real session: X11, a sound
 * server driven through pactl, and a program started from PATH. The mapping from settings
 * addresses to desktop commands is tested apart from that, as a plain function that gets the
 * desktop name and a lookup for installed programs. The tests that change the session, by loading
 * a sound module or by setting environment variables, put it back themselves.
 */
#include "common/PermissionManager.h"

#include "RunTask.h"
#include "TempEnvironment.h"

#include "linux/DesktopSettingsOpener.h"
#include "linux/LinuxPermissionBackend.h"
#include "platform/PermissionBackend.h"
#include "platform/SystemSettingsOpener.h"

#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using Answer = PermissionBackend::Answer;

// Under the test session's X server, with XTest.
TEST(DesktopPermissions, AccessibilityIsGrantedOnX11WithXTest) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    EXPECT_TRUE(LinuxPermissionBackend().isAccessibilityTrusted(false));
    EXPECT_EQ(PermissionType(PermissionType::accessibility).currentStatus(),
              PermissionType::PermissionStatus::authorized);
}

// A sound server source comes and goes; the microphone answer follows it.
TEST(DesktopPermissions, MicrophoneFollowsTheAudioInputs) {
    // A missing pactl and a server that does not answer both skip the test, since neither says
    // anything about the backend.
    if (QStandardPaths::findExecutable("pactl").isEmpty() || QProcess::execute("pactl", {"info"}) != 0)
        GTEST_SKIP() << "no sound server";
    QProcess load;
    load.start("pactl", {"load-module", "module-null-source", "source_name=vantiro_permission_probe",
                         "description=PermissionProbe"});
    ASSERT_TRUE(load.waitForFinished(10000));
    ASSERT_EQ(load.exitCode(), 0);
    // pactl prints the index of the new module, and unloading needs that index. Trimming takes off
    // the line break.
    const QString module = QString::fromUtf8(load.readAllStandardOutput()).trimmed();
    LinuxPermissionBackend backend;
    // The source shows up in the server on its own time, so the answer is polled for up to five
    // seconds.
    EXPECT_TRUE(
        testsupport::waitUntil([&] { return backend.microphone() == Answer::authorized; }, std::chrono::seconds(5)));
    QProcess::execute("pactl", {"unload-module", module});
    // Other tests may have inputs of their own: only check the probe's departure where it was the only one.
    QProcess list;
    list.start("pactl", {"list", "short", "sources"});
    list.waitForFinished(10000);
    const QStringList sources = QString::fromUtf8(list.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    // The short list has one line per source, and a sink's monitor source carries ".monitor" in
    // its name. Equal counts mean that no real input is left: two lines that are both monitors
    // give 2 == 2 and the answer must become denied, while one microphone among three lines gives
    // 2 against 3 and skips the check.
    if (sources.filter(".monitor").size() == sources.size()) {
        EXPECT_TRUE(
            testsupport::waitUntil([&] { return backend.microphone() == Answer::denied; }, std::chrono::seconds(5)));
    }
}

TEST(DesktopSettingsOpener, MapsTheFiveAddressesToTheDesktopsPages) {
    const QString spoken = "x-apple.systempreferences:com.apple.Accessibility-Settings.extension?SpokenContent";
    const QString keyboard = "x-apple.systempreferences:com.apple.preference.keyboard";
    const QString mic = "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
    const QString access = "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
    const QString speech = "x-apple.systempreferences:com.apple.preference.security?Privacy_SpeechRecognition";
    using Command = SystemSettingsOpener::Command;
    // Reports every program as installed, so the table tests the mapping alone.
    const auto all = [](const QString&) { return true; };
    // An empty command means that the desktop has no page for that address. The desktop may be a
    // colon-separated list, as in "ubuntu:GNOME", and an address outside the known ones gives no
    // command even when it holds a program's name.
    const struct {
        QString address;
        QString desktop;
        std::optional<Command> command;
    } cases[] = {
        {spoken, "GNOME", Command{"gnome-control-center", {"universal-access"}}},
        {keyboard, "ubuntu:GNOME", Command{"gnome-control-center", {"keyboard"}}},
        {mic, "GNOME", Command{"gnome-control-center", {"sound"}}},
        {access, "GNOME", std::nullopt},
        {speech, "GNOME", std::nullopt},
        {keyboard, "KDE", Command{"systemsettings", {"kcm_keyboard"}}},
        {mic, "KDE", Command{"systemsettings", {"kcm_pulseaudio"}}},
        {spoken, "XFCE", Command{"xfce4-accessibility-settings", {}}},
        {mic, "XFCE", Command{"pavucontrol", {"--tab=4"}}},
        {keyboard, "", std::nullopt},
        {mic, "", Command{"pavucontrol", {"--tab=4"}}},
        {"x-apple.systempreferences:com.apple.preference.security?Privacy_Camera", "GNOME", std::nullopt},
        {"gnome-control-center; rm -rf ~", "GNOME", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.address + " on " + c.desktop).toStdString());
        const auto command = SystemSettingsOpener::commandFor(c.address, c.desktop, all);
        EXPECT_EQ(command.has_value(), c.command.has_value());
        // Both must be present before either is dereferenced; a mismatch has already been reported
        // above.
        if (command && c.command) {
            EXPECT_EQ(command->program, c.command->program);
            EXPECT_EQ(command->arguments, c.command->arguments);
        }
    }
    // A settings program that is not installed opens nothing.
    EXPECT_FALSE(SystemSettingsOpener::commandFor(mic, "KDE", [](const QString&) { return false; }).has_value());
}

// Starts a real program found on PATH, with the page as its one argument.
TEST(DesktopSettingsOpener, StartsTheSettingsProgramWithAnArgumentList) {
    QTemporaryDir bin;
    const QString record = bin.filePath("args");
    QFile script(bin.filePath("gnome-control-center"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The script writes each argument followed by a bar, so the record shows where arguments end:
    // one argument gives "keyboard|", two would give "a|b|".
    script.write(QStringLiteral("#!/bin/sh\nprintf '%s|' \"$@\" > '%1'\n").arg(record).toUtf8());
    // Closing flushes the script to disk, and Linux refuses to run a file that is still open for
    // writing.
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QByteArray oldPath = qgetenv("PATH"), oldDesktop = qgetenv("XDG_CURRENT_DESKTOP");
    // The script's directory goes first, so it is found before an installed program of the same
    // name.
    qputenv("PATH", bin.path().toUtf8() + ":" + oldPath);
    qputenv("XDG_CURRENT_DESKTOP", "GNOME");
    DesktopSettingsOpener opener;
    // EXPECT rather than ASSERT, so that a failure still reaches the lines that restore the
    // environment.
    EXPECT_TRUE(opener.open("x-apple.systempreferences:com.apple.preference.keyboard"));
    EXPECT_FALSE(opener.open("x-apple.systempreferences:com.apple.preference.security?Privacy_SpeechRecognition"));
    qputenv("PATH", oldPath);
    qputenv("XDG_CURRENT_DESKTOP", oldDesktop);

    // The shell creates the record before printf writes to it, so its existence alone is not
    // enough.
    EXPECT_TRUE(testsupport::waitUntil([&] { return QFile::exists(record) && QFile(record).size() > 0; }));
    QFile out(record);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    EXPECT_EQ(out.readAll(), "keyboard|");
}
