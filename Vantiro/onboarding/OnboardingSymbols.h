#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPixmap>
#include <QString>

// Our drawings of the symbols the onboarding shows ("checkmark.circle.fill", "play.circle.fill", the
// permission symbols, ...): the desktop has no symbol font we could count on.
namespace OnboardingSymbols {

// The named symbol drawn in `color` into a square of `size` pixels; an empty pixmap for an unknown name.
QPixmap pixmap(const QString& name, int size, const QColor& color);

// The four-pointed star of a sparkle, filling `box`.
QPainterPath sparkle(const QRectF& box);

} // namespace OnboardingSymbols
