#pragma once

#include <QColor>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QRandomGenerator>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <optional>

class QPainter;
class QVariantAnimation;

// One piece of confetti. Lengths in points of the confetti area (origin top left, y down), angles
// in degrees, times in seconds.
struct ConfettiPiece {
    QColor color;
    int shape = 0; // 0 circle, 1 triangle, 2 rectangle, 3 8 x 4 strip
    QSizeF screenSize;
    QSizeF size;
    QPointF initialPosition;
    QPointF destinationOffset; // x: drift added to the start x; y: the absolute end y
    double rotationAmount = 0;
    double duration = 0;
    double delay = 0;
    double fadeDelay = 0;
    double startRotation = 0;

    struct State {
        QPointF position;
        double rotation = 0;
        double opacity = 0;
    };
    // Where the piece is `seconds` after it came on screen.
    State stateAt(double seconds) const;
    // The frame drawn for the shape, centred on the origin.
    QRectF shapeFrame() const;
    void paint(QPainter& painter, double seconds) const;
};

// The triangle shape: top middle, bottom left, bottom right.
QPolygonF confettiTriangle(const QRectF& rect);

// A burst of confetti over a host's whole content: one click-through layer painting every piece.
// The flashcard page draws all random values at creation; the quiz draws the frame size at every
// layout and the motion when the layer comes on screen.
class ConfettiView : public QWidget {
    Q_OBJECT
public:
    enum class Draws { atCreation, quizTiming };
    static constexpr int pieceCount = 100;
    static constexpr double runSeconds = 3.5; // the longest fall

    static const QList<QColor>& colors();

    ConfettiView(int count, Draws draws, QWidget* host, std::optional<quint32> seed = std::nullopt);

    int count() const { return m_count; }
    const QList<ConfettiPiece>& pieces() const { return m_pieces; }
    // Seconds since the layer came on screen (the animation's clock; tests may set it).
    double elapsedSeconds() const;
    QVariantAnimation* clock() const { return m_clock; }

Q_SIGNALS:
    void appeared();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    double uniform(double low, double high);
    void drawSizes();
    void drawMotion(ConfettiPiece& piece);

    int m_count;
    Draws m_draws;
    QRandomGenerator m_random;
    QList<ConfettiPiece> m_pieces;
    QVariantAnimation* m_clock;
    bool m_appeared = false;
};

// The host side of a celebration: at most one burst at a time, removed 3.0 s after it came on
// screen by a timer the host owns.
class ConfettiHost {
public:
    static constexpr int lifetimeMs = 3000;

    ConfettiHost(QWidget* host, ConfettiView::Draws draws) : m_host(host), m_draws(draws) {}

    bool showConfetti() const { return !m_view.isNull(); }
    ConfettiView* view() const { return m_view; }
    // Starts a burst unless one is shown; the seed is for tests.
    void celebrate(std::optional<quint32> seed = std::nullopt);
    void coverHost();

private:
    QWidget* m_host;
    ConfettiView::Draws m_draws;
    QPointer<ConfettiView> m_view;
};
