/*
 * Fades a short message in and out near the bottom of its parent. The overlay covers the whole
 * parent, follows its size through an event filter and lets mouse events through; only the label
 * inside it is visible. Callers set the text and then call setShowing(true), which starts the fade
 * and a timer that calls setShowing(false). m_showing changes at once, while the label stays until
 * the fade out has ended.
 */
#include "VTViewerUI/CopyNotificationOverlay.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>
#include <QTimer>

CopyNotificationOverlay::CopyNotificationOverlay(const QString& message, QWidget* parent)
    : QWidget(parent), m_label(new QLabel(message, this)), m_opacity(new QGraphicsOpacityEffect(this)),
      m_fade(new QPropertyAnimation(m_opacity, "opacity", this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setObjectName(QStringLiteral("CopyNotificationOverlay"));

    QFont font = m_label->font();
    font.setPixelSize(14);
    font.setWeight(QFont::Medium);
    m_label->setFont(font);
    m_label->setStyleSheet(QStringLiteral("QLabel { color: white; background-color: rgba(0, 0, 0, 204);"
                                          " border-radius: 12px; padding: 8px 12px; }"));
    m_label->setGraphicsEffect(m_opacity);
    m_label->hide();

    m_fade->setDuration(fadeMs);
    m_fade->setEasingCurve(QEasingCurve::InOutQuad);
    // finished also comes at the end of a fade in, so the label is hidden only when the overlay is
    // meant to be gone.
    connect(m_fade, &QPropertyAnimation::finished, this, [this] {
        if (!m_showing)
            m_label->hide();
    });

    if (parent) {
        parent->installEventFilter(this);
        setGeometry(parent->rect());
    }
    raise();
}

QString CopyNotificationOverlay::message() const {
    return m_label->text();
}

void CopyNotificationOverlay::setMessage(const QString& message) {
    m_label->setText(message);
    place();
}

bool CopyNotificationOverlay::isMessageInserted() const {
    // Stays true during a fade out, and does not depend on whether the parent window itself is on
    // screen.
    return m_label->isVisibleTo(this);
}

void CopyNotificationOverlay::setShowing(bool showing) {
    // Repeating the current state does not restart the fade, start another timer or emit the
    // signal again.
    if (showing == m_showing)
        return;
    m_showing = showing;
    m_fade->stop();
    if (showing) {
        raise();
        place();
        m_label->show();
        m_fade->setStartValue(m_opacity->opacity() < 1.0 && m_label->isVisible() ? m_opacity->opacity() : 0.0);
        m_fade->setEndValue(1.0);
        m_fade->start();
        QTimer::singleShot(autoHideMs, this, [this] { setShowing(false); });
    } else {
        // Starts from the current opacity, so hiding in the middle of a fade in does not jump to
        // full strength first.
        m_fade->setStartValue(m_opacity->opacity());
        m_fade->setEndValue(0.0);
        m_fade->start();
    }
    Q_EMIT showingChanged(showing);
}

bool CopyNotificationOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::Resize) {
        // Qt does not resize a child along with its parent unless a layout does it. The new
        // geometry leads to resizeEvent, which places the label again.
        setGeometry(parentWidget()->rect());
        raise();
    }
    return QWidget::eventFilter(watched, event);
}

void CopyNotificationOverlay::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void CopyNotificationOverlay::place() {
    m_label->adjustSize();
    const QSize size = m_label->sizeHint();
    // Centred across and measured up from the bottom edge: a label 120 wide in an overlay 800 wide
    // starts at x 340. It must run again whenever the text or the overlay's size changes.
    m_label->setGeometry((width() - size.width()) / 2, height() - bottomDistance - size.height(), size.width(),
                         size.height());
}
