#pragma once

#include <QtGlobal>

namespace x11hints {

// Asks the window manager to show the window on every desktop; does nothing off X11.
void showOnAllDesktops(quint64 window);

} // namespace x11hints
