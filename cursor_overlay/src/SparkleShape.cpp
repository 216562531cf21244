/*
 * Builds a closed four-pointed star centred in the given rectangle, its tips half the shorter side
 * from the centre, so a non-square rectangle does not stretch it.
 */
#include "SparkleShape.h"

#include <algorithm>

namespace Sparvel {

QPainterPath SparkleShape::path(const QRectF& rect) const {
    constexpr double innerRatio = 0.3;
    constexpr double cos45 = 0.7071067811865476;
    const double cx = rect.center().x();
    const double cy = rect.center().y();
    const double outer = 0.5 * std::min(rect.width(), rect.height());
    // Axis offset that puts the notches 0.3 of outer away on the diagonals: side 18 gives outer 9
    // and inner about 1.91.
    const double inner = innerRatio * outer * cos45;

    QPainterPath star;
    star.setFillRule(Qt::WindingFill);
    star.moveTo(cx, cy - outer);
    star.lineTo(cx + inner, cy - inner);
    star.lineTo(cx + outer, cy);
    star.lineTo(cx + inner, cy + inner);
    star.lineTo(cx, cy + outer);
    star.lineTo(cx - inner, cy + inner);
    star.lineTo(cx - outer, cy);
    star.lineTo(cx - inner, cy - inner);
    star.closeSubpath();
    return star;
}

} // namespace Sparvel
