#include "ProcessingSparkleView.h"

#include "SparkleShape.h"

#include <QPainter>
#include <QVariantAnimation>

namespace Sparvel {

namespace {

constexpr int runDurationMs = 4000;
constexpr qreal runLength = 80;
constexpr qreal lineWidth = 2;
constexpr qreal dashLength = 6;
constexpr qreal gapLength = 12;
// Half a period: the second outline's dashes fall in the middle of the first one's gaps.
constexpr qreal secondOutlineOffset = 9;
// A miter ratio of 10 as miter length over line width; Qt measures from the join point, so half.
constexpr qreal miterLimit = 10.0 / 2;

QPen dashedPen(const QColor& colour, qreal phase) {
    QPen pen(colour, lineWidth, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(miterLimit);
    // Qt counts dashes and their offset in line widths.
    pen.setDashPattern({dashLength / lineWidth, gapLength / lineWidth});
    pen.setDashOffset(phase / lineWidth);
    return pen;
}

} // namespace

ProcessingSparkleView::ProcessingSparkleView(QColor tealColor, QColor purpleColor, QWidget* parent)
    : QWidget(parent), teal(tealColor), purple(purpleColor) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* run = new QVariantAnimation(this);
    run->setStartValue(0.0);
    run->setEndValue(-runLength);
    run->setDuration(runDurationMs);
    run->setEasingCurve(QEasingCurve::Linear);
    run->setLoopCount(-1);
    connect(run, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) { setPhase(value.toReal()); });
    phaseAnimation = run;
}

void ProcessingSparkleView::setSparkleFrame(const QRectF& frame) {
    sparkleFrame = frame;
    update();
}

void ProcessingSparkleView::setPhase(qreal value) {
    dashPhase = value;
    update();
    Q_EMIT updated();
}

void ProcessingSparkleView::paintEvent(QPaintEvent*) {
    const QRectF frame = sparkleFrame.isEmpty() ? QRectF(rect()) : sparkleFrame;
    const QPainterPath star = SparkleShape().path(frame);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.strokePath(star, dashedPen(teal, dashPhase));
    painter.strokePath(star, dashedPen(purple, dashPhase + secondOutlineOffset));
}

void ProcessingSparkleView::showEvent(QShowEvent*) {
    phaseAnimation->start();
}

void ProcessingSparkleView::hideEvent(QHideEvent*) {
    phaseAnimation->stop();
}

} // namespace Sparvel
