/*
 * Shrinks images into a square box and never enlarges them: 400x200 with side 100 becomes 100x50.
 */
#include "ImageFit.h"

namespace Tapwire {

std::optional<QImage> fitToSize(const QImage& image, int side) {
    if (image.isNull() || side <= 0)
        return std::nullopt;
    if (image.width() <= side && image.height() <= side)
        return image;
    return image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

} // namespace Tapwire
