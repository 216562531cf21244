/*
 * Draws small single-colour symbols with QPainter and hands them out as pixmaps picked by name.
 * pixmap() prepares a transparent square, then gives the painter, a box and the colour to a
 * drawing helper, or fills a path that a helper returned. Coordinates are fractions of the box, so
 * a symbol scales with the requested size. Helpers that draw through the painter with pen and
 * brush set both themselves, so they can follow one another on the same painter.
 */
#include "onboarding/OnboardingSymbols.h"

#include <QGuiApplication>
#include <QPainter>

namespace OnboardingSymbols {
namespace {

// The cut is taken out of the disc's area instead of being painted over it, so the mark stays
// transparent and shows whatever lies behind the pixmap.
void circleWithCutOut(QPainter& p, const QRectF& box, const QPainterPath& cut, const QColor& color) {
    QPainterPath disc;
    disc.addEllipse(box);
    p.fillPath(disc.subtracted(cut), color);
}

QPainterPath checkmark(const QRectF& b) {
    QPainterPath line;
    line.moveTo(b.left() + b.width() * 0.28, b.top() + b.height() * 0.52);
    line.lineTo(b.left() + b.width() * 0.44, b.top() + b.height() * 0.68);
    line.lineTo(b.left() + b.width() * 0.73, b.top() + b.height() * 0.35);
    // The open line becomes an outline first: subtracted as it is, it would count as closed and
    // cut out a triangle instead of a tick.
    QPainterPathStroker stroker;
    stroker.setWidth(b.width() * 0.1);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(line);
}

QPainterPath exclamation(const QRectF& b) {
    QPainterPath path;
    const double w = b.width() * 0.1;
    const double cx = b.center().x();
    // Radius w / 2 rounds the bar's ends fully. In a box of 100 the bar spans 22 to 60 and the dot
    // 66.5 to 79.5, so the two stay apart.
    path.addRoundedRect(QRectF(cx - w / 2, b.top() + b.height() * 0.22, w, b.height() * 0.38), w / 2, w / 2);
    path.addEllipse(QPointF(cx, b.top() + b.height() * 0.73), w * 0.65, w * 0.65);
    return path;
}

QPainterPath playTriangle(const QRectF& b) {
    QPainterPath path;
    // The corners average (0.4 + 0.4 + 0.72) / 3, about 0.51 of the width, which puts the
    // triangle's centre of mass close to the disc's centre.
    path.moveTo(b.left() + b.width() * 0.4, b.top() + b.height() * 0.3);
    path.lineTo(b.left() + b.width() * 0.72, b.center().y());
    path.lineTo(b.left() + b.width() * 0.4, b.top() + b.height() * 0.7);
    path.closeSubpath();
    return path;
}

void microphone(QPainter& p, const QRectF& b, const QColor& color) {
    const double w = b.width();
    p.setBrush(color);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(b.left() + w * 0.35, b.top(), w * 0.3, w * 0.6), w * 0.15, w * 0.15);
    QPen pen(color, w * 0.08, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Angles are sixteenths of a degree, counter-clockwise from three o'clock, so this is the
    // lower half of the circle. Its lowest point, 0.2 + 0.56 = 0.76, is where the stem begins.
    p.drawArc(QRectF(b.left() + w * 0.22, b.top() + w * 0.2, w * 0.56, w * 0.56), 180 * 16, 180 * 16);
    p.drawLine(QPointF(b.center().x(), b.top() + w * 0.76), QPointF(b.center().x(), b.top() + w * 0.95));
}

// Vertical measures come from the width too; the box's height has no effect. The figure is
// therefore as tall as the box is wide, even in the narrowed box of "person.wave.2.fill".
void person(QPainter& p, const QRectF& b, const QColor& color) {
    const double w = b.width();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QRectF(b.left() + w * 0.32, b.top(), w * 0.36, w * 0.36));
    QPainterPath body;
    body.addRoundedRect(QRectF(b.left() + w * 0.12, b.top() + w * 0.44, w * 0.76, w * 0.56), w * 0.28, w * 0.28);
    p.drawPath(body);
}

void waves(QPainter& p, const QRectF& b, const QColor& color) {
    QPen pen(color, b.width() * 0.07, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    for (int i = 1; i <= 2; ++i) {
        // The radii are 0.30 and 0.44 of the width. With half the pen, 0.035, the outer arcs reach
        // 0.475 and stay inside the box.
        const double r = b.width() * (0.16 + 0.14 * i);
        const QPointF c(b.left() + b.width() * 0.5, b.center().y());
        p.drawArc(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), -40 * 16, 80 * 16);
        p.drawArc(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), 140 * 16, 80 * 16);
    }
}

void keyboard(QPainter& p, const QRectF& b, const QColor& color) {
    const double w = b.width();
    p.setPen(QPen(color, w * 0.06));
    p.setBrush(Qt::NoBrush);
    const QRectF body(b.left() + w * 0.04, b.top() + w * 0.2, w * 0.92, w * 0.6);
    p.drawRoundedRect(body, w * 0.08, w * 0.08);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 5; ++col)
            p.drawRect(
                QRectF(body.left() + w * (0.08 + col * 0.16), body.top() + w * (0.1 + row * 0.16), w * 0.1, w * 0.09));
    // Centred under the keys' frame: 0.24 + 0.44 / 2 = 0.46, half of the body's 0.92.
    p.drawRect(QRectF(body.left() + w * 0.24, body.top() + w * 0.42, w * 0.44, w * 0.08));
}

void waveformCircle(QPainter& p, const QRectF& b, const QColor& color) {
    const double w = b.width();
    p.setPen(QPen(color, w * 0.06));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(b.adjusted(w * 0.04, w * 0.04, -w * 0.04, -w * 0.04));
    p.setPen(QPen(color, w * 0.07, Qt::SolidLine, Qt::RoundCap));
    // One entry per bar, as a fraction of the width; the loop below runs to 5 and must change
    // along with this list.
    const double heights[] = {0.16, 0.34, 0.22, 0.4, 0.18};
    for (int i = 0; i < 5; ++i) {
        const double x = b.left() + w * (0.3 + i * 0.1);
        p.drawLine(QPointF(x, b.center().y() - w * heights[i] / 2), QPointF(x, b.center().y() + w * heights[i] / 2));
    }
}

} // namespace

QPainterPath sparkle(const QRectF& box) {
    // Four points joined by inward curves.
    const QPointF c = box.center();
    const double rx = box.width() / 2, ry = box.height() / 2;
    QPainterPath path;
    // Each curve has the centre as its control point. In a box of 100 the first one passes through
    // (62.5, 37.5), where a straight edge would pass through (75, 25).
    path.moveTo(c.x(), c.y() - ry);
    path.quadTo(c, QPointF(c.x() + rx, c.y()));
    path.quadTo(c, QPointF(c.x(), c.y() + ry));
    path.quadTo(c, QPointF(c.x() - rx, c.y()));
    path.quadTo(c, QPointF(c.x(), c.y() - ry));
    path.closeSubpath();
    return path;
}

QPixmap pixmap(const QString& name, int size, const QColor& color) {
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    // Allocated in device pixels but drawn in logical ones: size 25 at ratio 2 gives 50 by 50
    // pixels, while the painter still works in a 25 by 25 box. The ratio has to be set before the
    // painter starts on the image.
    QPixmap image(QSize(size, size) * ratio);
    image.setDevicePixelRatio(ratio);
    // A new pixmap's contents are undefined, so it has to be cleared before anything is drawn.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, 0, size, size);
    if (name == QLatin1String("checkmark.circle.fill")) {
        circleWithCutOut(p, box, checkmark(box), color);
    } else if (name == QLatin1String("exclamationmark.circle.fill")) {
        circleWithCutOut(p, box, exclamation(box), color);
    } else if (name == QLatin1String("play.circle.fill")) {
        circleWithCutOut(p, box, playTriangle(box), color);
    } else if (name == QLatin1String("microphone.fill")) {
        microphone(p, box, color);
    } else if (name == QLatin1String("person.fill")) {
        person(p, box, color);
    } else if (name == QLatin1String("person.wave.2.fill")) {
        person(p, box.adjusted(size * 0.22, size * 0.1, -size * 0.22, -size * 0.1), color);
        waves(p, box, color);
    } else if (name == QLatin1String("waveform.circle")) {
        waveformCircle(p, box, color);
    } else if (name == QLatin1String("keyboard")) {
        keyboard(p, box, color);
    } else if (name == QLatin1String("sparkle")) {
        p.fillPath(sparkle(box), color);
    } else {
        return {};
    }
    return image;
}

} // namespace OnboardingSymbols
