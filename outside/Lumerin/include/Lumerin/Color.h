#pragma once

#include <QColor>

#include <cstdint>

namespace Lumerin {

// The colour whose red, green and blue are the three low bytes of hex (0xRRGGBB, high byte first).
// Bits above the low 24 are ignored; alpha is clamped to 0...1 (NaN counts as 1).
QColor Color(std::uint32_t hex, double alpha);

} // namespace Lumerin
