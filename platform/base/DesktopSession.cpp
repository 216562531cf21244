/*
 * Sorts the desktop session into one kind from three environment variables and derives from it
 * whether Qt should be told to use another platform plugin.
 */
#include "platform/DesktopSession.h"

#include <QStringList>

namespace DesktopSession {

Kind classify(const Environment& environment) {
    const QString type = environment.sessionType.trimmed().toLower();
    // An explicit session type wins. With any other value, such as "tty" or none, a set
    // WAYLAND_DISPLAY decides.
    const bool wayland =
        type == QLatin1String("wayland") || (type != QLatin1String("x11") && !environment.waylandDisplay.isEmpty());
    if (!wayland)
        return Kind::x11;
    // The variable may hold a list, and its first known entry wins: "ubuntu:GNOME" passes over
    // "ubuntu" and gives gnomeWayland.
    const QStringList desktops = environment.currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& desktop : desktops) {
        if (desktop.trimmed().compare(QLatin1String("GNOME"), Qt::CaseInsensitive) == 0)
            return Kind::gnomeWayland;
        if (desktop.trimmed().compare(QLatin1String("sway"), Qt::CaseInsensitive) == 0)
            return Kind::sway;
        if (desktop.trimmed().compare(QLatin1String("KDE"), Qt::CaseInsensitive) == 0)
            return Kind::plasma;
    }
    return Kind::otherWayland;
}

Environment fromProcess() {
    return Environment{qEnvironmentVariable("XDG_SESSION_TYPE"), qEnvironmentVariable("WAYLAND_DISPLAY"),
                       qEnvironmentVariable("XDG_CURRENT_DESKTOP")};
}

Kind current() {
    return classify(fromProcess());
}

std::optional<QString> qtPlatformFor(Kind kind, const QString& qtPlatformVariable, bool platformArgumentGiven,
                                     const QString& x11Display) {
    // Only GNOME on Wayland is steered, and a platform the user chose by variable or argument
    // stands; nullopt leaves the choice to Qt.
    if (kind != Kind::gnomeWayland || platformArgumentGiven || !qtPlatformVariable.trimmed().isEmpty())
        return std::nullopt;
    // Without Xwayland's display there is nothing to run on but Wayland.
    if (x11Display.trimmed().isEmpty())
        return std::nullopt;
    return QStringLiteral("xcb");
}

} // namespace DesktopSession
