/*
 * Draws a filled star whose colour and size both follow one progress value between 0 and 1. An
 * endless animation drives that value through setProgress, which schedules a repaint and emits
 * updated so that a parent can copy the new frame elsewhere. Showing the view starts the animation
 * and hiding it stops it, so a view that is never shown stays at progress 0.
 */
#include "ListeningSparkleView.h"

#include "SparkleColors.h"
#include "SparkleShape.h"

#include <Lumerin/Color.h>

#include <QEasingCurve>
#include <QPainter>
#include <QSequentialAnimationGroup>
#include <QVariantAnimation>

namespace Sparvel {

namespace {

constexpr int pulseDurationMs = 800;
constexpr qreal pulsedScale = 1.2;

// The usual ease-in-out timing curve.
QEasingCurve easeInOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

qreal mix(qreal from, qreal to, qreal t) {
    return from + (to - from) * t;
}

} // namespace

ListeningSparkleView::ListeningSparkleView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* group = new QSequentialAnimationGroup(this);
    // The second half starts at the value where the first ends, so the 1.6 s loop has no jump.
    for (const auto& [from, to] : {std::pair{0.0, 1.0}, std::pair{1.0, 0.0}}) {
        auto* half = new QVariantAnimation(group);
        half->setStartValue(from);
        half->setEndValue(to);
        half->setDuration(pulseDurationMs);
        half->setEasingCurve(easeInOut());
        connect(half, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& value) { setProgress(value.toReal()); });
        group->addAnimation(half);
    }
    group->setLoopCount(-1);
    pulseAnimation = group;
}

void ListeningSparkleView::setSparkleFrame(const QRectF& frame) {
    sparkleFrame = frame;
    update();
}

// Blends each channel separately: at progress 0.5 red is halfway from 185 to 0, about 92.
QColor ListeningSparkleView::currentColor() const {
    const QColor off = Lumerin::Color(SparkleColors::violet, 1.0);
    const QColor on = Lumerin::Color(SparkleColors::teal, 1.0);
    return QColor::fromRgbF(static_cast<float>(mix(off.redF(), on.redF(), progress)),
                            static_cast<float>(mix(off.greenF(), on.greenF(), progress)),
                            static_cast<float>(mix(off.blueF(), on.blueF(), progress)));
}

qreal ListeningSparkleView::currentScale() const {
    return mix(1.0, pulsedScale, progress);
}

void ListeningSparkleView::setProgress(qreal value) {
    progress = value;
    update();
    Q_EMIT updated();
}

void ListeningSparkleView::paintEvent(QPaintEvent*) {
    const QRectF frame = sparkleFrame.isEmpty() ? QRectF(rect()) : sparkleFrame;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = frame.center();
    const qreal scale = currentScale();
    // Scales about the star's centre: the last translate applies to the path first. Without the
    // pair the star would drift away from the widget's origin as it grows. An 18-wide star reaches
    // 21.6 at full pulse.
    painter.translate(centre);
    painter.scale(scale, scale);
    painter.translate(-centre);
    painter.fillPath(SparkleShape().path(frame), currentColor());
}

void ListeningSparkleView::showEvent(QShowEvent*) {
    pulseAnimation->start();
}

void ListeningSparkleView::hideEvent(QHideEvent*) {
    pulseAnimation->stop();
}

} // namespace Sparvel
