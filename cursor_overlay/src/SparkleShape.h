#pragma once

#include "Sparvel/SparvelExport.h"

#include <QPainterPath>
#include <QRectF>

namespace Sparvel {

// A four-pointed star: tips on the axes at half the smaller side, inner corners on the diagonals at
// 0.3 of that. Starts at the top tip and runs clockwise on screen (y down).
struct SPARVEL_EXPORT SparkleShape {
    QPainterPath path(const QRectF& rect) const;
};

} // namespace Sparvel
