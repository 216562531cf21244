#pragma once

#include <QImage>
#include <QString>

#include <optional>

namespace Trellin {

// The image scaled down, keeping its proportions, so that neither side exceeds `size`; an image
// that already fits comes back unchanged. Nothing for an empty image or a size below 1.
std::optional<QImage> fitToSize(const QImage& image, int size);

// The image's PNG form as standard Base64 text; nothing when it cannot be encoded.
std::optional<QString> toBase64(const QImage& image);

} // namespace Trellin
