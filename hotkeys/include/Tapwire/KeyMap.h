#pragma once

#include "Tapwire/Export.h"
#include "Tapwire/KeyEvent.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace Tapwire {

// The keyboard as X11 describes it, in the virtual key codes every stored shortcut is written
// against. The one table of X keycodes to key codes lives here; the key source and the settings
// recorders both translate through it.
namespace KeyMap {

// The virtual key code of the key at this X keycode's place on the keyboard; -1 for none.
TAPWIRE_EXPORT std::int64_t virtualKeyCode(std::uint32_t xKeycode);
// The X keycode of a virtual key code; 0 for none.
TAPWIRE_EXPORT std::uint8_t xKeycode(std::int64_t keyCode);

// The text of the keysym the X server's current mapping puts at this keycode and level (0 plain,
// 1 shifted; an empty shifted level falls back to the plain one). Empty when the keysym has no
// text or there is no X display.
TAPWIRE_EXPORT QString keysymText(std::uint8_t xKeycode, int level);

// The characters of a key-down with the modifiers ignored but Shift: keypad keys give their
// digits and operators whatever Num Lock says, function and navigation keys the private-use
// characters that stored shortcuts use for them (F1 U+F704 ... F20 U+F717, forward delete U+F728,
// Home U+F729, End U+F72B, Page Up U+F72C, Page Down U+F72D), any other key its keysym's text.
TAPWIRE_EXPORT QString characters(std::int64_t keyCode, std::uint8_t xKeycode, bool shift);

} // namespace KeyMap
} // namespace Tapwire
