#pragma once

#include "Tapwire/Export.h"

#include <QFuture>
#include <QString>

namespace Tapwire {

// X11 never sees fn: the key named here (an X keysym name; empty: the Menu key) sets and clears
// the fn flag. The application reads it from its own settings; key sources opened after the call
// use it, so call it before the first HotkeyManager::start().
TAPWIRE_EXPORT void setFnStandInKey(const QString& keysymName);
TAPWIRE_EXPORT QString fnStandInKey();

// Where the keyboard engine reads keys. `x11`: the X server, which also keeps the bound
// combinations from other windows. `keyboardDevices`: the kernel's keyboard devices, which see every
// key of the session but keep none, for a Wayland desktop that shows no client the keys held
// elsewhere; when this user can read no keyboard device the X server is used instead.
// `desktopPortal`: the desktop portal's global shortcuts, bound by the desktop for us (Plasma on
// Wayland, GNOME 48). Set it before the first HotkeyManager::start(), or call restartKeyboard() after.
enum class KeyboardSource { x11, keyboardDevices, desktopPortal };
TAPWIRE_EXPORT void setKeyboardSource(KeyboardSource source);
// Whether the desktop portal's global shortcuts can be bound on this desktop (XDG_CURRENT_DESKTOP):
// an installed back end made for it offers them. GNOME's does from 48 on, not 43.
TAPWIRE_EXPORT bool desktopPortalOffersShortcuts();
// Whether the desktop entry `<applicationId>.desktop` is installed where the portal looks for it.
TAPWIRE_EXPORT bool desktopEntryInstalled(const QString& applicationId);
// The application id `desktopPortal` names Vantiro by (its desktop entry's name); empty: none.
// Set it before the first HotkeyManager::start().
TAPWIRE_EXPORT void setPortalApplicationId(const QString& id);
TAPWIRE_EXPORT QString portalApplicationId();
TAPWIRE_EXPORT KeyboardSource keyboardSource();
// Reopens the running keyboard engine on the chosen source; nothing when it has not started.
TAPWIRE_EXPORT void restartKeyboard();

// How the keyboard engine's source first came up in this process: live, or the reason it did
// not. Ready once known; a source that asks the desktop may wait on the user's answer.
struct KeyboardSourceOutcome {
    bool live = false;
    QString failure;
};
TAPWIRE_EXPORT QFuture<KeyboardSourceOutcome> keyboardSourceOutcome();

// What the kernel's keyboard devices (/dev/input) offer this user.
struct KeyboardDeviceAccess {
    int readableKeyboards = 0;
    int unreadableDevices = 0; // event devices this user may not open (the input group may)
};
TAPWIRE_EXPORT KeyboardDeviceAccess keyboardDeviceAccess();

// Ends the keyboard engine's thread, which talks to the X server: call it while the application
// object still exists. The engine does not start again afterwards.
TAPWIRE_EXPORT void shutdown();

} // namespace Tapwire
