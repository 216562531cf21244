// The desktop decision: which session this is, and the Qt platform the program asks for there.
#include "platform/DesktopSession.h"
#include "TestPaths.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using DesktopSession::Kind;

namespace {

// Checks two decision functions against tables of cases, then runs documented shell commands for
// real. The first table gives classify three session strings and expects a Kind; the second gives
// qtPlatformFor a Kind, a platform string, a flag and a display, and expects a platform name or an
// empty optional. Session values go in as arguments, so no case changes the test process's own
// environment. The last test needs /bin/sh, gsettings and GNOME's media-keys schema, and keeps its
// settings in a temporary directory.
TEST(DesktopSession, ClassifiesBySessionVariables) {
    struct Case {
        const char* type;
        const char* wayland;
        const char* desktop;
        Kind expected;
    };
    // A type of wayland or x11 outranks the socket: x11 with wayland-0 is x11, while tty with
    // wayland-1 is Wayland. The desktop counts only once the session is Wayland. It matches by
    // whole colon-separated entry in any letter case, so ubuntu:GNOME is GNOME but KDE-Classic is
    // otherWayland.
    const Case cases[] = {
        {"wayland", "wayland-0", "GNOME", Kind::gnomeWayland},
        {"wayland", "wayland-0", "ubuntu:GNOME", Kind::gnomeWayland},
        {"wayland", "wayland-0", "GNOME-Classic:GNOME", Kind::gnomeWayland},
        {"Wayland", "", "gnome", Kind::gnomeWayland},      // the type alone says Wayland
        {"", "wayland-0", "GNOME", Kind::gnomeWayland},    // no type: the socket says it
        {"tty", "wayland-1", "GNOME", Kind::gnomeWayland}, // started from a console
        {"x11", "wayland-0", "GNOME", Kind::x11},          // GNOME on Xorg, a stray socket
        {"x11", "", "GNOME", Kind::x11},
        {"", "", "GNOME", Kind::x11},
        {"", "", "", Kind::x11},
        {"wayland", "wayland-0", "KDE", Kind::plasma},
        {"", "wayland-0", "kde", Kind::plasma},
        {"x11", "", "KDE", Kind::x11}, // Plasma on X11
        {"wayland", "wayland-0", "KDE-Classic", Kind::otherWayland},
        {"wayland", "wayland-0", "sway", Kind::sway},
        {"wayland", "wayland-0", "SWAY", Kind::sway},
        {"x11", "", "sway", Kind::x11},
        {"wayland", "wayland-0", "", Kind::otherWayland},
        {"wayland", "wayland-0", "GNOME-Flashback", Kind::otherWayland}, // not GNOME Shell itself
        {"", "wayland-0", "weston", Kind::otherWayland},
    };
    for (const Case& c : cases) {
        // Filled by position with three strings, so a swapped pair would still compile.
        const DesktopSession::Environment environment{QString::fromLatin1(c.type), QString::fromLatin1(c.wayland),
                                                      QString::fromLatin1(c.desktop)};
        EXPECT_EQ(DesktopSession::classify(environment), c.expected)
            << c.type << " / " << c.wayland << " / " << c.desktop;
    }
}

TEST(DesktopSession, RunsOnXwaylandOnlyUnderGnomeWaylandAndOnlyUnasked) {
    struct Case {
        Kind kind;
        const char* qtPlatform;
        bool argument;
        const char* display;
        const char* expected; // nullptr: Qt's own choice
    };
    // The first row is the one that yields xcb; the rows expecting nullptr each change the kind,
    // the variable, the argument or the display.
    const Case cases[] = {
        {Kind::gnomeWayland, "", false, ":0", "xcb"},
        {Kind::gnomeWayland, "", false, ":1024", "xcb"},
        {Kind::gnomeWayland, "wayland", false, ":0", nullptr}, // the user's variable holds
        {Kind::gnomeWayland, "xcb", false, ":0", nullptr},
        {Kind::gnomeWayland, "", true, ":0", nullptr}, // so does -platform
        {Kind::gnomeWayland, "", false, "", nullptr},  // no Xwayland to run on
        {Kind::otherWayland, "", false, ":0", nullptr},
        {Kind::x11, "", false, ":0", nullptr},
        {Kind::x11, "", false, "", nullptr},
    };
    for (const Case& c : cases) {
        const std::optional<QString> platform = DesktopSession::qtPlatformFor(
            c.kind, QString::fromLatin1(c.qtPlatform), c.argument, QString::fromLatin1(c.display));
        if (c.expected) {
            // An empty optional equals no string, so a missing answer fails here without a
            // separate has_value check.
            EXPECT_EQ(platform, QString::fromLatin1(c.expected)) << c.qtPlatform << " / " << c.display;
        } else {
            EXPECT_FALSE(platform.has_value()) << static_cast<int>(c.kind) << " " << c.qtPlatform << " / " << c.display
                                               << " -> " << platform.value_or(QString()).toStdString();
        }
    }
}

// The README's commands that bind `Vantiro --toggle` to a GNOME shortcut, run against GNOME's own
// schema (in a settings file of the test's own), leave the shortcut GNOME reads.
TEST(DesktopSession, TheReadmeBindsTheToggleWithGnomesSchema) {
    QFile readme(testsupport::sourcePath("README.md"));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    QStringList commands;
    for (const QString& line : QString::fromUtf8(readme.readAll()).split(QLatin1Char('\n'))) {
        // Trimming admits indented lines. The prefix also matches commands on the longer
        // custom-keybinding schema, whose name begins the same way.
        if (line.trimmed().startsWith(QLatin1String("gsettings set org.gnome.settings-daemon.plugins.media-keys")))
            commands << line.trimmed();
    }
    // One command for each value read back below: the list of shortcuts, then command, name and
    // binding. A reworded or dropped line fails here, before anything runs.
    ASSERT_EQ(commands.size(), 4) << commands.join(QLatin1Char('\n')).toStdString();
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The keyfile backend stores settings under XDG_CONFIG_HOME, so the commands leave the user's
    // own shortcuts alone. Writes and reads must share this environment, or the reads would not
    // see what was set.
    env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    // Returns the trimmed output, with stderr merged in so that a failure message shows gsettings'
    // own complaint. The check is EXPECT because ASSERT returns void, which a lambda returning a
    // string cannot do.
    const auto shell = [&](const QString& command) {
        QProcess process;
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
        process.waitForFinished(30000);
        const QString out = QString::fromUtf8(process.readAll()).trimmed();
        EXPECT_EQ(process.exitCode(), 0) << command.toStdString() << "\n" << out.toStdString();
        return out;
    };
    for (const QString& command : commands)
        shell(command);
    // GSettings requires a path to begin and end with a slash. The list entry and the relocatable
    // schema must use the same path for GNOME to find the shortcut.
    const QString path = QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/vantiro/");
    // gsettings prints values as GVariant text, hence the brackets and single quotes in the
    // expected strings.
    EXPECT_EQ(shell(QStringLiteral("gsettings get org.gnome.settings-daemon.plugins.media-keys custom-keybindings")),
              QStringLiteral("['%1']").arg(path));
    // A relocatable schema has no path of its own, so gsettings takes it as schema:path.
    const QString relocatable =
        QStringLiteral("org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:") + path;
    EXPECT_EQ(shell(QStringLiteral("gsettings get %1 command").arg(relocatable)), QStringLiteral("'Vantiro --toggle'"));
    EXPECT_EQ(shell(QStringLiteral("gsettings get %1 name").arg(relocatable)), QStringLiteral("'Vantiro'"));
    EXPECT_EQ(shell(QStringLiteral("gsettings get %1 binding").arg(relocatable)), QStringLiteral("'<Control><Alt>v'"));
}

} // namespace
