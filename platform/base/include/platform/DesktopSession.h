#pragma once

#include <QString>

#include <optional>

// Which desktop session the program runs in, decided from the session's own variables only
// (portals may answer on a desktop where they do not work).
namespace DesktopSession {

enum class Kind {
    x11,          // an X11 session (GNOME on Xorg included)
    gnomeWayland, // GNOME Shell as the Wayland compositor
    sway,         // sway as the Wayland compositor
    plasma,       // KWin as the Wayland compositor (a Plasma session)
    otherWayland, // any other Wayland compositor
};

struct Environment {
    QString sessionType;    // XDG_SESSION_TYPE
    QString waylandDisplay; // WAYLAND_DISPLAY
    QString currentDesktop; // XDG_CURRENT_DESKTOP, a colon-separated list
};

Kind classify(const Environment& environment);
Environment fromProcess();
Kind current();

// The Qt platform to ask for, nothing to leave Qt its own choice. On GNOME under Wayland the
// program runs on Xwayland: the clipboard, PRIMARY, the overlay and the tray work there, and a
// user's own choice (QT_QPA_PLATFORM, -platform) still holds.
std::optional<QString> qtPlatformFor(Kind kind, const QString& qtPlatformVariable, bool platformArgumentGiven,
                                     const QString& x11Display);

} // namespace DesktopSession
