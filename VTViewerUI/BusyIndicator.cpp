/*
 * Draws a turning arc while the widget is visible: showEvent starts a 16 ms timer, a tick advances
 * m_angle and asks for a repaint, and hideEvent stops the timer.
 */
#include "VTViewerUI/BusyIndicator.h"

#include <QPainter>
#include <QPalette>

BusyIndicator::BusyIndicator(QWidget* parent, QColor color) : QWidget(parent), m_color(color) {
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setObjectName(QStringLiteral("BusyIndicator"));
}

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor color = m_color.isValid() ? m_color : palette().color(QPalette::WindowText);
    QPen pen(color, 3, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    const QRectF r = QRectF(rect()).adjusted(4, 4, -4, -4);
    // drawArc counts sixteenths of a degree counter-clockwise, so the minus sign makes the arc
    // turn clockwise.
    p.drawArc(r, -m_angle * 16, 270 * 16);
}

void BusyIndicator::showEvent(QShowEvent*) {
    if (!m_timer)
        m_timer = startTimer(16);
}

void BusyIndicator::hideEvent(QHideEvent*) {
    if (m_timer)
        killTimer(m_timer);
    // Zero means no timer is running, which lets the next show start one.
    m_timer = 0;
}

void BusyIndicator::timerEvent(QTimerEvent*) {
    m_angle = (m_angle + 8) % 360;
    update();
}
