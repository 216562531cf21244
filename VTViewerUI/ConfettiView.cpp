/*
 * Rains confetti over a host widget once and then removes it. ConfettiHost creates a ConfettiView,
 * whose first show starts a clock that counts seconds, and paintEvent hands that time to the
 * pieces. A piece holds its random values from the start and computes place, angle and opacity
 * from the time alone, so nothing is advanced from frame to frame. The Draws mode decides when the
 * random values are taken: all in the constructor, or sizes on resize and motion on first show.
 */
#include "VTViewerUI/ConfettiView.h"

#include "VTViewerUI/ViewerStyle.h"

#include <QPainter>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>

namespace {
constexpr double kFadeInSeconds = 0.3;
constexpr double kFadeOutSeconds = 0.6;
constexpr QSizeF kStripSize{8, 4};

// The curve's value, exact at both ends.
double curveAt(const QEasingCurve& curve, double progress) {
    // Times before the start or after the end are clamped here, so callers may pass a progress
    // such as -0.4 or 1.7.
    if (progress <= 0)
        return 0;
    if (progress >= 1)
        return 1;
    return curve.valueForProgress(progress);
}
} // namespace

QPolygonF confettiTriangle(const QRectF& rect) {
    // For a frame of 8 by 6 around the origin the corners are (0, -3), (-4, 3) and (4, 3).
    return QPolygonF({QPointF(rect.center().x(), rect.top()), rect.bottomLeft(), rect.bottomRight()});
}

ConfettiPiece::State ConfettiPiece::stateAt(double t) const {
    static const QEasingCurve in = ViewerStyle::easeIn();
    static const QEasingCurve out = ViewerStyle::easeOut();
    static const QEasingCurve inOut = ViewerStyle::easeInOut();
    State s;
    // Opacity rises in the first 0.3 s, stays at 1 until fadeDelay, then falls over 0.6 s. With a
    // fadeDelay of 1.2 the piece is fully visible from 0.3 to 1.2 and gone at 1.8. The drawn
    // delays start at 1.2, so the fade in has ended before the fade out begins.
    if (t < fadeDelay)
        s.opacity = curveAt(in, t / kFadeInSeconds);
    else
        s.opacity = 1.0 - curveAt(out, (t - fadeDelay) / kFadeOutSeconds);
    // Before delay the progress is negative, which curveAt turns into 0, so the piece waits at its
    // start. A zero duration would divide by zero; it jumps to the end at delay instead.
    const double fall = duration > 0 ? curveAt(inOut, (t - delay) / duration) : (t >= delay ? 1.0 : 0.0);
    // The x offset is relative to the start but the y offset is an absolute height in the view.
    // From (200, 40) with offset (30, 650) the end is (230, 650), and halfway the piece is at
    // (215, 345).
    const QPointF end(initialPosition.x() + destinationOffset.x(), destinationOffset.y());
    s.position = initialPosition + (end - initialPosition) * fall;
    s.rotation = startRotation + rotationAmount * fall;
    return s;
}

QRectF ConfettiPiece::shapeFrame() const {
    // Frames are centred on the origin so that paint can rotate a piece about its middle. Shape 3
    // ignores its drawn size and uses the fixed strip; shape 0 takes the shorter side, so 8 by 6
    // gives a circle 6 wide.
    const QSizeF frame = shape == 3 ? kStripSize : size;
    if (shape == 0) {
        const double d = std::min(size.width(), size.height());
        return QRectF(-d / 2, -d / 2, d, d);
    }
    return QRectF(-frame.width() / 2, -frame.height() / 2, frame.width(), frame.height());
}

void ConfettiPiece::paint(QPainter& painter, double seconds) const {
    const State s = stateAt(seconds);
    if (s.opacity <= 0)
        return;
    painter.save();
    painter.translate(s.position);
    painter.rotate(s.rotation);
    painter.setOpacity(s.opacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    const QRectF frame = shapeFrame();
    switch (shape) {
    case 0:
        painter.drawEllipse(frame);
        break;
    case 1:
        painter.drawPolygon(confettiTriangle(frame));
        break;
    default:
        painter.drawRect(frame);
    }
    painter.restore();
}

const QList<QColor>& ConfettiView::colors() {
    using namespace ViewerStyle::Colors;
    static const QList<QColor> list{red, blue, green, yellow, purple, pink, orange};
    return list;
}

ConfettiView::ConfettiView(int count, Draws draws, QWidget* host, std::optional<quint32> seed)
    : QWidget(host), m_count(std::max(count, 0)), m_draws(draws),
      m_random(seed ? QRandomGenerator(*seed) : QRandomGenerator(QRandomGenerator::global()->generate())),
      m_clock(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("ConfettiView"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    if (host)
        setGeometry(host->rect());
    const QSizeF area = size();
    m_pieces.reserve(m_count);
    for (int i = 0; i < m_count; ++i) {
        ConfettiPiece piece;
        // Seven colours and four shapes repeat together after 28 pieces. Piece 9 gets colour 2,
        // green, and shape 1, a triangle.
        piece.color = colors()[i % colors().size()];
        piece.shape = i % 4;
        piece.screenSize = area;
        piece.destinationOffset.setY(area.height() + 50);
        if (m_draws == Draws::atCreation) {
            // Draws go into named values first because C++ leaves the evaluation order of
            // constructor arguments open. One seed must give the same pieces, so reordering these
            // calls changes the result.
            const double w = uniform(5, 10);
            const double h = uniform(5, 10);
            piece.size = QSizeF(w, h);
            const double x = uniform(0.25 * area.width(), 0.75 * area.width());
            const double y = uniform(-50, 100);
            piece.initialPosition = QPointF(x, y);
            drawMotion(piece);
            piece.startRotation = uniform(0, 360);
        } else {
            const double x = uniform(0.25 * area.width(), 0.75 * area.width());
            const double y = uniform(-50, 100);
            piece.initialPosition = QPointF(x, y);
            piece.startRotation = uniform(0, 360);
        }
        m_pieces.append(piece);
    }
    // The end value in seconds matches the duration in milliseconds and the animation is linear by
    // default, so its current value is the elapsed time in seconds.
    m_clock->setStartValue(0.0);
    m_clock->setEndValue(runSeconds);
    m_clock->setDuration(int(runSeconds * 1000));
    connect(m_clock, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

double ConfettiView::uniform(double low, double high) {
    // An empty range returns low without taking a number from the generator, as happens to x when
    // the view has zero width.
    return high <= low ? low : low + m_random.bounded(high - low);
}

void ConfettiView::drawSizes() {
    for (ConfettiPiece& piece : m_pieces) {
        const double w = uniform(5, 10);
        const double h = uniform(5, 10);
        piece.size = QSizeF(w, h);
    }
}

void ConfettiView::drawMotion(ConfettiPiece& piece) {
    piece.destinationOffset.setX(uniform(-100, 100));
    const double spin = uniform(180, 540);
    // The spin is half a turn to one and a half turns, in either direction.
    piece.rotationAmount = m_random.bounded(2) == 0 ? spin : -spin;
    piece.duration = uniform(1.5, 3.0);
    piece.delay = uniform(0, 0.5);
    piece.fadeDelay = uniform(1.2, 2.4);
}

double ConfettiView::elapsedSeconds() const {
    return m_clock->currentValue().toDouble();
}

void ConfettiView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only the first show starts the clock and emits appeared; hiding and showing again does not
    // replay it.
    if (m_appeared)
        return;
    m_appeared = true;
    if (m_draws == Draws::quizTiming) {
        for (ConfettiPiece& piece : m_pieces)
            drawMotion(piece);
    }
    m_clock->start();
    Q_EMIT appeared();
}

void ConfettiView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Qt delivers a pending resize before a widget is first shown, so in this mode sizes are drawn
    // before showEvent draws the motion. A later resize draws them again.
    if (m_draws == Draws::quizTiming)
        drawSizes();
}

void ConfettiView::paintEvent(QPaintEvent*) {
    if (!m_appeared)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double t = elapsedSeconds();
    for (const ConfettiPiece& piece : m_pieces)
        piece.paint(painter, t);
}

void ConfettiHost::celebrate(std::optional<quint32> seed) {
    // While a view exists a further call is ignored, so quick repeats do not stack up views.
    if (m_view)
        return;
    m_view = new ConfettiView(ConfettiView::pieceCount, m_draws, m_host, seed);
    // Connected before show(), since showEvent emits appeared and the signal would otherwise be
    // missed. The lifetime thus counts from the moment the view appears, not from its creation.
    // The lambdas also use this ConfettiHost, which must live as long as m_host; FlashcardRenderer
    // ensures that by holding it as a member.
    QObject::connect(m_view, &ConfettiView::appeared, m_host, [this, view = m_view] {
        // The host owns the timer: a closed page removes nothing and runs nothing.
        QTimer::singleShot(lifetimeMs, m_host, [this, view] {
            // The view may have been deleted or replaced by the time the timer fires, so only the
            // one that started the timer is removed.
            if (view && view == m_view)
                delete view.data();
        });
    });
    m_view->raise();
    m_view->show();
}

void ConfettiHost::coverHost() {
    if (m_view) {
        m_view->setGeometry(m_host->rect());
        m_view->raise();
    }
}
