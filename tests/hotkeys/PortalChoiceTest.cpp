// Which desktops get hold-to-talk through the desktop portal's global shortcuts: the back ends'
// portal files decide, as they decide for the portal itself. The files are those Debian 12 and
// Debian 13 install.
#include "PortalKeySource.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using Tapwire::PortalKeySource;

namespace {

// xdg-desktop-portal-gnome 43 (Debian 12): no GlobalShortcuts.
const char* const gnome43 = "[portal]\n"
                            "DBusName=org.freedesktop.impl.portal.desktop.gnome\n"
                            "Interfaces=org.freedesktop.impl.portal.Account;org.freedesktop.impl.portal.AppChooser;"
                            "org.freedesktop.impl.portal.Screenshot;org.freedesktop.impl.portal.ScreenCast;"
                            "org.freedesktop.impl.portal.RemoteDesktop;org.freedesktop.impl.portal.Lockdown;"
                            "org.freedesktop.impl.portal.Background;org.freedesktop.impl.portal.Settings;"
                            "org.freedesktop.impl.portal.Wallpaper;org.freedesktop.impl.portal.FileChooser;"
                            "org.freedesktop.impl.portal.Print;org.freedesktop.impl.portal.DynamicLauncher;\n"
                            "UseIn=gnome\n";
// xdg-desktop-portal-gnome 48 (Debian 13).
const char* const gnome48 = "[portal]\n"
                            "DBusName=org.freedesktop.impl.portal.desktop.gnome\n"
                            "Interfaces=org.freedesktop.impl.portal.Access;org.freedesktop.impl.portal.Account;"
                            "org.freedesktop.impl.portal.AppChooser;org.freedesktop.impl.portal.Background;"
                            "org.freedesktop.impl.portal.Clipboard;org.freedesktop.impl.portal.DynamicLauncher;"
                            "org.freedesktop.impl.portal.FileChooser;org.freedesktop.impl.portal.GlobalShortcuts;"
                            "org.freedesktop.impl.portal.InputCapture;org.freedesktop.impl.portal.Lockdown;"
                            "org.freedesktop.impl.portal.Notification;org.freedesktop.impl.portal.Print;"
                            "org.freedesktop.impl.portal.RemoteDesktop;org.freedesktop.impl.portal.ScreenCast;"
                            "org.freedesktop.impl.portal.Screenshot;org.freedesktop.impl.portal.Settings;"
                            "org.freedesktop.impl.portal.Usb;org.freedesktop.impl.portal.Wallpaper;\n"
                            "UseIn=gnome\n";
// xdg-desktop-portal-kde 5.27 (Debian 12): GlobalShortcuts, for KDE only.
const char* const kde = "[portal]\n"
                        "DBusName=org.freedesktop.impl.portal.desktop.kde\n"
                        "Interfaces=org.freedesktop.impl.portal.Access;org.freedesktop.impl.portal.Account;"
                        "org.freedesktop.impl.portal.ScreenCast;org.freedesktop.impl.portal.Screenshot;"
                        "org.freedesktop.impl.portal.RemoteDesktop;org.freedesktop.impl.portal.Settings;"
                        "org.freedesktop.impl.portal.DynamicLauncher;org.freedesktop.impl.portal.GlobalShortcuts\n"
                        "UseIn=KDE\n";

} // namespace

// Two entries of a portal file decide together: UseIn has to name the current desktop and
// Interfaces has to list GlobalShortcuts. With GNOME 43 beside KDE's file, the first matches the
// desktop but lacks the interface and the second has it but is for KDE, so the answer is false.
TEST(PortalChoice, TheBackEndMadeForTheDesktopMustOfferGlobalShortcuts) {
    struct Portal {
        const char* folder; // under the temporary data directory: its first or its second folder
        const char* name;
        const char* text;
    };
    // The desktop may be a colon-separated list, where "ubuntu:GNOME" matches by its second name,
    // and case is ignored. The gnome.conf row holds a text that would be accepted under a .portal
    // name, so only the file name can turn it down. KDE's interface list ends without a semicolon
    // right after GlobalShortcuts, so the last item has to be read without one.
    const struct {
        const char* what;
        std::vector<Portal> portals;
        const char* desktop;
        bool offered;
    } cases[] = {
        {"GNOME 43 alone", {{"a", "gnome.portal", gnome43}}, "GNOME", false},
        {"GNOME 48 alone", {{"a", "gnome.portal", gnome48}}, "GNOME", true},
        {"GNOME 43 beside KDE's back end", {{"a", "gnome.portal", gnome43}, {"a", "kde.portal", kde}}, "GNOME", false},
        {"GNOME 48 under Ubuntu's desktop name", {{"a", "gnome.portal", gnome48}}, "ubuntu:GNOME", true},
        {"the desktop name in any case", {{"b", "gnome.portal", gnome48}}, "gnome", true},
        {"GNOME 48 in the second data folder", {{"b", "gnome.portal", gnome48}}, "GNOME", true},
        {"KDE's back end on Plasma", {{"a", "kde.portal", kde}}, "KDE", true},
        {"GNOME 48's back end on sway", {{"a", "gnome.portal", gnome48}}, "sway", false},
        {"no desktop named", {{"a", "gnome.portal", gnome48}}, "", false},
        {"not a portal file", {{"a", "gnome.conf", gnome48}}, "GNOME", false},
        {"no portal files", {}, "GNOME", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, so that no portal file is left over from the row before.
        QTemporaryDir data;
        ASSERT_TRUE(data.isValid());
        // Both folders are passed on even when a row creates only one or neither; a missing folder
        // has to count as one without portal files.
        const QStringList dirs{data.filePath(QStringLiteral("a")), data.filePath(QStringLiteral("b"))};
        for (const Portal& portal : c.portals) {
            const QString folder = data.filePath(QLatin1String(portal.folder)) + "/xdg-desktop-portal/portals";
            ASSERT_TRUE(QDir().mkpath(folder));
            // The file object ends with each turn of this loop, which flushes and closes it before
            // offeredOn() reads the folder.
            QFile file(folder + QLatin1Char('/') + QLatin1String(portal.name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(portal.text);
        }
        EXPECT_EQ(PortalKeySource::offeredOn(QString::fromLatin1(c.desktop), dirs), c.offered);
    }
}

TEST(PortalChoice, TheDataFoldersComeFromTheEnvironmentOrItsDefault) {
    // A null array means that the variable was not set, which differs from set but empty; the
    // restore at the end depends on this.
    const QByteArray saved = qgetenv("XDG_DATA_DIRS");
    qputenv("XDG_DATA_DIRS", "/opt/one:/opt/two");
    EXPECT_EQ(PortalKeySource::dataDirs(), (QStringList{"/opt/one", "/opt/two"}));
    // With the variable unset, the two default folders of the XDG base directory rules apply, in
    // this order.
    qunsetenv("XDG_DATA_DIRS");
    EXPECT_EQ(PortalKeySource::dataDirs(), (QStringList{"/usr/local/share", "/usr/share"}));
    // If it was unset before, nothing is left to do, as the test has just removed it.
    if (!saved.isNull())
        qputenv("XDG_DATA_DIRS", saved);
}

// GNOME's back end binds shortcuts only for an application the portal finds a desktop entry of,
// in the applications folder of any of its data folders.
TEST(PortalChoice, TheDesktopEntryIsLookedForInEveryDataFolder) {
    // The id is asked for without its suffix, and the lookup adds ".desktop". The last row shows
    // why an empty id needs its own refusal: the name built from it would be ".desktop", and a
    // file of that name does exist there.
    const struct {
        const char* what;
        const char* folder; // where the entry is put; empty: none
        const char* name;
        bool directory; // a folder of the entry's name, not a file
        const char* asked;
        bool found;
    } cases[] = {
        {"in the first data folder", "a", "com.vantiro.Vantiro.desktop", false, "com.vantiro.Vantiro", true},
        {"in the second data folder", "b", "com.vantiro.Vantiro.desktop", false, "com.vantiro.Vantiro", true},
        {"none installed", "", "", false, "com.vantiro.Vantiro", false},
        {"another application's entry", "a", "org.example.Other.desktop", false, "com.vantiro.Vantiro", false},
        {"a folder of the entry's name", "a", "com.vantiro.Vantiro.desktop", true, "com.vantiro.Vantiro", false},
        {"no application id", "a", ".desktop", false, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir data;
        ASSERT_TRUE(data.isValid());
        const QStringList dirs{data.filePath(QStringLiteral("a")), data.filePath(QStringLiteral("b"))};
        // An empty folder name leaves both data folders uncreated, so this row also covers a
        // lookup in paths that do not exist.
        if (*c.folder) {
            const QString folder = data.filePath(QLatin1String(c.folder)) + QStringLiteral("/applications");
            const QString path = folder + QLatin1Char('/') + QLatin1String(c.name);
            if (c.directory) {
                // Creates a directory at the very path of the entry. A lookup that only asked
                // whether the path exists would wrongly accept it; it has to be a file.
                ASSERT_TRUE(QDir().mkpath(path));
            } else {
                ASSERT_TRUE(QDir().mkpath(folder));
                QFile file(path);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                // Written and closed at the end of this block, before the lookup below.
                file.write("[Desktop Entry]\nType=Application\nName=Vantiro\nExec=Vantiro\n");
            }
        }
        EXPECT_EQ(PortalKeySource::desktopEntryFound(QLatin1String(c.asked), dirs), c.found);
    }
}

// The user's own entries (~/.local/share/applications, or XDG_DATA_HOME's) are looked at first.
TEST(PortalChoice, TheUserDataFolderComesFirst) {
    // Both variables are saved before either is changed, because the result of entryDirs() is put
    // together from the two.
    const QByteArray savedHome = qgetenv("XDG_DATA_HOME");
    const QByteArray savedDirs = qgetenv("XDG_DATA_DIRS");
    qputenv("XDG_DATA_DIRS", "/opt/one:/opt/two");
    qputenv("XDG_DATA_HOME", "/home/someone/data");
    // The order matters as well as the content: the user's folder leads and the system folders
    // keep the order of their variable.
    EXPECT_EQ(PortalKeySource::entryDirs(), (QStringList{"/home/someone/data", "/opt/one", "/opt/two"}));
    // Only the user's variable is removed here, so its fallback under the home folder is tested
    // while the system folders stay as set.
    qunsetenv("XDG_DATA_HOME");
    EXPECT_EQ(PortalKeySource::entryDirs(),
              (QStringList{QDir::homePath() + QStringLiteral("/.local/share"), "/opt/one", "/opt/two"}));
    // Both pairs deduce to the same type, a C string and a byte array, which lets one loop restore
    // them.
    for (const auto& [name, saved] : {std::pair{"XDG_DATA_HOME", savedHome}, std::pair{"XDG_DATA_DIRS", savedDirs}}) {
        // A variable that was not set has to be removed again; writing the null array back would
        // leave it set but empty for the tests that follow.
        if (saved.isNull())
            qunsetenv(name);
        else
            qputenv(name, saved);
    }
}
