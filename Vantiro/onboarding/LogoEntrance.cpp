/*
 * Computes and paints a logo animation as a function of elapsed time. The property animation
 * writes `elapsed`, setElapsed() turns that time into scale, opacity and offsets and requests a
 * repaint, and paintEvent() draws the stored values. Since no step depends on the previous one,
 * dropped frames or a clock set backwards do no harm.
 */
#include "onboarding/LogoEntrance.h"

#include "common/VTColors.h"
#include "onboarding/OnboardingSymbols.h"

#include <QEasingCurve>
#include <QLinearGradient>
#include <QPainter>
#include <QPropertyAnimation>

#include <algorithm>
#include <cmath>
#include <numbers>

// Resting offsets from the logo's centre, with y pointing down. The index also sets the launch
// order: entry 0 leaves at once, entry 5 after 500 ms.
const std::array<QSizeF, LogoEntrance::sparkleCount> LogoEntrance::sparklePositions = {
    QSizeF(-50, -50), QSizeF(50, -50), QSizeF(-50, 50), QSizeF(50, 50), QSizeF(0, -70), QSizeF(0, 70)};

namespace {
constexpr double seconds(std::chrono::milliseconds ms) {
    return ms.count() / 1000.0;
}

// The clamp holds the result at 1 once a fade is over. Sparkle 0 finishes at 1000 ms while the
// clock runs on to 1500.
double easeOut(double progress) {
    static const QEasingCurve curve = [] {
        QEasingCurve c(QEasingCurve::BezierSpline);
        c.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
        return c;
    }();
    return curve.valueForProgress(std::clamp(progress, 0.0, 1.0));
}
} // namespace

LogoEntrance::LogoEntrance(QPixmap content, QSize contentSize, QWidget* parent)
    : QWidget(parent), m_content(std::move(content)), m_contentSize(contentSize) {
    // End value and duration are the same number and the default easing is linear, so `elapsed`
    // equals the real milliseconds since the start.
    m_animation = new QPropertyAnimation(this, "elapsed", this);
    m_animation->setStartValue(0);
    m_animation->setEndValue(int(totalDuration.count()));
    m_animation->setDuration(int(totalDuration.count()));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setElapsed(0);
}

QSize LogoEntrance::sizeHint() const {
    // Room for the sparkles' farthest positions around the logo.
    return {std::max(m_contentSize.width(), 140) + int(sparkleSize * 2), std::max(m_contentSize.height(), 140)};
}

void LogoEntrance::start() {
    // Stopping first matters: start() has no effect on an animation that is already running.
    m_animation->stop();
    setElapsed(0);
    m_animation->start();
}

// Below a damping of 1 the result overshoots before settling: the logo's 0.7 and 0.4 peak near
// 1.25 after about 0.38 s. From 1 upwards the critically damped formula applies, which also keeps
// the square root below from becoming zero or imaginary. `response` must be positive.
double LogoEntrance::spring(double t, double response, double damping) {
    if (t <= 0)
        return 0;
    const double omega = 2 * std::numbers::pi / response;
    const double decay = std::exp(-damping * omega * t);
    if (damping >= 1)
        return 1 - decay * (1 + omega * t);
    const double omegaD = omega * std::sqrt(1 - damping * damping);
    return 1 - decay * (std::cos(omegaD * t) + damping * omega / omegaD * std::sin(omegaD * t));
}

void LogoEntrance::setElapsed(int milliseconds) {
    m_elapsed = milliseconds;
    // The springs only approach 1, so the final frame is set to exact end values.
    const bool done = milliseconds >= totalDuration.count();
    const double t = milliseconds / 1000.0;
    const double logo = done ? 1.0 : spring(t, logoResponse, logoDamping);
    m_scale = 0.5 + 0.5 * logo;
    m_opacity = logo;
    for (int i = 0; i < sparkleCount; ++i) {
        const double out = seconds(sparkleStagger) * i;
        const double fade = seconds(fadeDelay) + out;
        // Sparkles still waiting are reset, not just skipped, because start() rewinds the clock
        // and old values would remain.
        if (t < out) {
            m_sparkleOpacity[i] = 0;
            m_sparkleScale[i] = 0;
            m_sparkleOffset[i] = QSizeF(0, 0);
            continue;
        }
        const double moved = done ? 1.0 : spring(t - out, sparkleResponse, sparkleDamping);
        // The offset keeps following its spring during the fade; only opacity and scale change
        // over.
        m_sparkleOffset[i] = sparklePositions[i] * moved;
        if (t < fade) {
            m_sparkleOpacity[i] = moved;
            m_sparkleScale[i] = moved;
        } else {
            // The fade takes over from wherever the spring had brought opacity and scale.
            const double from = spring(fade - out, sparkleResponse, sparkleDamping);
            // With these constants `from` is about 1.009, so halfway through the eased fade
            // opacity is about 0.50 and scale about 1.25.
            const double p = done ? 1.0 : easeOut((t - fade) / seconds(fadeDuration));
            m_sparkleOpacity[i] = from + (0.0 - from) * p;
            m_sparkleScale[i] = from + (1.5 - from) * p;
        }
    }
    update();
}

void LogoEntrance::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPointF centre = rect().center() + QPointF(0.5, 0.5);
    p.save();
    // The spring overshoots 1, which suits the scale but is no valid opacity.
    p.setOpacity(std::clamp(m_opacity, 0.0, 1.0));
    p.translate(centre);
    p.scale(m_scale, m_scale);
    // The rectangle is centred on the origin so that scaling grows the logo from its middle. The
    // whole pixmap is fitted into it, whatever its own pixel size.
    const QRectF logo(-m_contentSize.width() / 2.0, -m_contentSize.height() / 2.0, m_contentSize.width(),
                      m_contentSize.height());
    p.drawPixmap(logo, m_content, m_content.rect());
    p.restore();
    const QRectF box(-sparkleSize / 2, -sparkleSize / 2, sparkleSize, sparkleSize);
    QLinearGradient gradient(box.topLeft(), box.bottomRight());
    gradient.setColorAt(0, VTColors::teal());
    gradient.setColorAt(1, VTColors::purple());
    for (int i = 0; i < sparkleCount; ++i) {
        const double opacity = std::clamp(m_sparkleOpacity[i], 0.0, 1.0);
        if (opacity <= 0 || m_sparkleScale[i] <= 0)
            continue;
        p.save();
        p.setOpacity(opacity);
        p.translate(centre + QPointF(m_sparkleOffset[i].width(), m_sparkleOffset[i].height()));
        p.scale(m_sparkleScale[i], m_sparkleScale[i]);
        p.fillPath(OnboardingSymbols::sparkle(box), gradient);
        p.restore();
    }
}
