#include "Lumerin/Color.h"

#include <algorithm>
#include <cmath>

namespace Lumerin {

QColor Color(std::uint32_t hex, double alpha) {
    const int red = static_cast<int>((hex >> 16) & 0xFF);
    const int green = static_cast<int>((hex >> 8) & 0xFF);
    const int blue = static_cast<int>(hex & 0xFF);
    // NaN would otherwise slip through the clamp; treat it as opaque.
    const double opacity = std::isnan(alpha) ? 1.0 : std::clamp(alpha, 0.0, 1.0);
    QColor colour(red, green, blue);
    colour.setAlphaF(static_cast<float>(opacity));
    return colour;
}

} // namespace Lumerin
