#pragma once

#include <QPixmap>
#include <QSizeF>
#include <QWidget>

#include <array>
#include <chrono>

class QPropertyAnimation;

// The welcome logo's entrance: the logo springs from half size to full size while it fades in, and six
// sparkles shoot out of its centre one after the other, grow, and fade out while growing further.
// One animation drives a clock (`elapsed`, in milliseconds) from which every value is computed, so the
// springs and the overlapping fades stay exact at any moment and tests can set the time themselves.
class LogoEntrance : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int elapsed READ elapsed WRITE setElapsed)
public:
    static constexpr int sparkleCount = 6;
    static constexpr double logoResponse = 0.7, logoDamping = 0.4;
    static constexpr double sparkleResponse = 0.7, sparkleDamping = 0.6;
    static constexpr std::chrono::milliseconds sparkleStagger{100};
    static constexpr std::chrono::milliseconds fadeDelay{700};
    static constexpr std::chrono::milliseconds fadeDuration{300};
    // The last fade ends here; by then both springs have settled to well under a percent.
    static constexpr std::chrono::milliseconds totalDuration{1500};
    static constexpr double sparkleSize = 22;
    static const std::array<QSizeF, sparkleCount> sparklePositions;

    explicit LogoEntrance(QPixmap content, QSize contentSize, QWidget* parent = nullptr);

    // Starts the entrance from the beginning.
    void start();
    QPropertyAnimation* animation() const { return m_animation; }

    int elapsed() const { return m_elapsed; }
    void setElapsed(int milliseconds);

    double scale() const { return m_scale; }
    double opacity() const { return m_opacity; }
    double sparkleOpacity(int i) const { return m_sparkleOpacity[i]; }
    double sparkleScale(int i) const { return m_sparkleScale[i]; }
    QSizeF sparkleOffset(int i) const { return m_sparkleOffset[i]; }

    // A damped spring's progress from 0 towards 1 after `seconds`.
    static double spring(double seconds, double response, double damping);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_content;
    QSize m_contentSize;
    QPropertyAnimation* m_animation;
    int m_elapsed = 0;
    double m_scale = 0.5;
    double m_opacity = 0.0;
    std::array<double, sparkleCount> m_sparkleOpacity{};
    std::array<double, sparkleCount> m_sparkleScale{};
    std::array<QSizeF, sparkleCount> m_sparkleOffset{};
};
