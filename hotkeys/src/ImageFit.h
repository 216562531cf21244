#pragma once

#include <QImage>

#include <optional>

namespace Tapwire {

// Scales an image down to fit a square box of the given side, keeping its proportions; an image
// that already fits is returned as it is. Nothing for a null image or box.
std::optional<QImage> fitToSize(const QImage& image, int side);

} // namespace Tapwire
