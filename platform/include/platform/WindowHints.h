#pragma once

#include <QtGlobal>

namespace WindowHints {

// Asks the window manager to show the window on every desktop; does nothing off X11.
void showOnAllDesktops(quint64 window);

} // namespace WindowHints
