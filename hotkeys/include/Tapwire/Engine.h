#pragma once

#include "Tapwire/Export.h"

#include <QString>

namespace Tapwire {

// X11 never sees fn: the key named here (an X keysym name; empty: the Menu key) sets and clears
// the fn flag. The application reads it from its own settings; key sources opened after the call
// use it, so call it before the first HotkeyManager::start().
TAPWIRE_EXPORT void setFnStandInKey(const QString& keysymName);
TAPWIRE_EXPORT QString fnStandInKey();

// Ends the keyboard engine's thread, which talks to the X server: call it while the application
// object still exists. The engine does not start again afterwards.
TAPWIRE_EXPORT void shutdown();

} // namespace Tapwire
