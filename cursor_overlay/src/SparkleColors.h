/*
 * The sparkle's colours as 0xRRGGBB; their users give the opacity separately.
 */
#pragma once

#include <cstdint>

namespace Sparvel::SparkleColors {

constexpr std::uint32_t violet = 0xB932F5;
constexpr std::uint32_t teal = 0x008080;
constexpr std::uint32_t grey = 0x797979;

} // namespace Sparvel::SparkleColors
