#pragma once

#include "Tapwire/Export.h"

#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

namespace Tapwire {

// The keystrokes this process itself sends through XTest (its copy and paste keystrokes, which
// also let go of and press again the modifiers the user holds). The key source skips exactly
// these events; keys that other XTest clients type (xdotool, VNC servers, keyboard sharing) count
// like the user's own.
namespace SyntheticKeys {

using Event = std::pair<std::uint8_t, bool>; // X keycode, pressed
// An announced event not seen within this time is forgotten.
inline constexpr std::chrono::milliseconds expiry{2000};

// Announces the events, in the order they are about to be sent.
TAPWIRE_EXPORT void expect(const std::vector<Event>& events);
// True, and forgotten, when an announced event matches this XTest event.
TAPWIRE_EXPORT bool consume(std::uint8_t keycode, bool pressed);

} // namespace SyntheticKeys
} // namespace Tapwire
