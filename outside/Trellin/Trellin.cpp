/*
 * Shrinks images to a square bound and encodes them as PNG in Base64; failures come back as
 * nullopt, not exceptions.
 */
#include "Trellin/Trellin.h"

#include <QBuffer>

namespace Trellin {

std::optional<QImage> fitToSize(const QImage& image, int size) {
    if (image.isNull() || size < 1)
        return std::nullopt;
    // Without this check scaled() would enlarge small images.
    if (image.width() <= size && image.height() <= size)
        return image;
    // With size 100, 400x200 becomes 100x50.
    QImage fitted = image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (fitted.isNull())
        return std::nullopt;
    return fitted;
}

std::optional<QString> toBase64(const QImage& image) {
    if (image.isNull())
        return std::nullopt;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return std::nullopt;
    return QString::fromLatin1(png.toBase64());
}

} // namespace Trellin
