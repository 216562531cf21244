#include "VTViewerUI/StudyPageParts.h"

#include "VTViewerCore/Color.h"
#include "VTViewerCore/VTNotificationCenter.h"
#include "VTViewerCore/VTNotifications.h"
#include "VTViewerUI/CopyNotificationOverlay.h"
#include "VTViewerUI/VTViewerController.h"
#include "VTViewerUI/ViewerStyle.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QToolButton>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace StudyPage {

QString paletteHex(double progress) {
    static const QStringList palette{QStringLiteral("#1e293b"), QStringLiteral("#334155"), QStringLiteral("#475569"),
                                     QStringLiteral("#64748b"), QStringLiteral("#94a3b8")};
    const int index = std::clamp(int(std::trunc(progress * 5)), 0, 4);
    return palette[index];
}

Gradient::Gradient(const QString& endHex, QWidget* page)
    : QObject(page), m_page(page), m_endHex(endHex), m_end(Color(endHex)), m_animation(new QVariantAnimation(this)) {
    m_animation->setDuration(durationMs);
    m_animation->setEasingCurve(ViewerStyle::easeInOut());
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_end = v.value<QColor>();
        m_page->update();
    });
}

void Gradient::setEndHex(const QString& hex) {
    if (hex == m_endHex)
        return;
    m_endHex = hex;
    m_animation->stop();
    m_animation->setStartValue(m_end);
    m_animation->setEndValue(Color(hex).toQColor());
    m_animation->start();
}

void Gradient::paint(QPainter& painter, const QRectF& rect) const {
    QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
    gradient.setColorAt(0, Color(gradientStartHex));
    gradient.setColorAt(1, m_end);
    painter.fillRect(rect, gradient);
}

ProgressDots::ProgressDots(std::function<QColor(int)> colorFor, QWidget* parent)
    : QWidget(parent), m_colorFor(std::move(colorFor)), m_spring(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("ProgressDots"));
    m_spring->setStartValue(0.0);
    m_spring->setEndValue(1.0);
    m_spring->setDuration(ViewerStyle::springDurationMs(0.3, 0.825));
    m_spring->setEasingCurve(ViewerStyle::spring(0.3, 0.825));
    connect(m_spring, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

void ProgressDots::setState(int count, int current) {
    if (count == m_count && current == m_current) {
        update();
        return;
    }
    m_previous = m_current;
    m_count = count;
    m_current = current;
    m_spring->stop();
    m_spring->start();
    updateGeometry();
    update();
}

int ProgressDots::dotCount() const {
    return std::min(m_count, maxDots);
}

double ProgressDots::scaleOf(int index) const {
    const double p = m_spring->state() == QAbstractAnimation::Running ? m_spring->currentValue().toDouble() : 1.0;
    const double target = index == m_current ? 1.2 : 1.0;
    const double from = index == m_previous ? 1.2 : 1.0;
    return from + (target - from) * p;
}

QSize ProgressDots::sizeHint() const {
    const int n = dotCount();
    int width = n * dotSize + std::max(0, n - 1) * spacing;
    if (showsEllipsis())
        width +=
            spacing + QFontMetrics(ViewerStyle::textFont(ViewerStyle::TextStyle::caption)).horizontalAdvance(u8"...");
    return QSize(width + 4, dotSize + 4);
}

void ProgressDots::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QSize hint = sizeHint();
    double x = (width() - hint.width()) / 2.0 + 2 + dotSize / 2.0;
    const double y = height() / 2.0;
    for (int i = 0; i < dotCount(); ++i) {
        const double r = dotSize / 2.0 * scaleOf(i);
        p.setBrush(m_colorFor(i));
        p.drawEllipse(QPointF(x, y), r, r);
        x += dotSize + spacing;
    }
    if (showsEllipsis()) {
        p.setPen(ViewerStyle::Colors::white);
        p.setFont(ViewerStyle::textFont(ViewerStyle::TextStyle::caption));
        const QFontMetrics fm(p.font());
        p.drawText(QPointF(x - dotSize / 2.0, y + (fm.ascent() - fm.descent()) / 2.0), QStringLiteral("..."));
    }
}

NavButton::NavButton(const QString& text, QWidget* parent)
    : QAbstractButton(parent), m_press(new QVariantAnimation(this)) {
    setText(text);
    setFont(ViewerStyle::textFont(ViewerStyle::TextStyle::body));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    m_press->setDuration(ViewerStyle::springDurationMs(0.2, 0.825));
    m_press->setEasingCurve(ViewerStyle::spring(0.2, 0.825));
    connect(m_press, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_scale = v.toDouble();
        update();
    });
    auto pressTo = [this](double scale) {
        m_press->stop();
        m_press->setStartValue(m_scale);
        m_press->setEndValue(scale);
        m_press->start();
    };
    connect(this, &QAbstractButton::pressed, this, [pressTo] { pressTo(0.95); });
    connect(this, &QAbstractButton::released, this, [pressTo] { pressTo(1.0); });
}

QSize NavButton::sizeHint() const {
    const QFontMetrics fm(font());
    return QSize(fm.horizontalAdvance(text()) + 32, fm.height() + 16);
}

void NavButton::paintEvent(QPaintEvent*) {
    using namespace ViewerStyle;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    p.translate(r.center());
    p.scale(m_scale, m_scale);
    p.translate(-r.center());
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(Colors::white, isDown() ? 0.15 : 0.10));
    p.drawRoundedRect(r, 8, 8);
    if (hasFocus()) {
        p.setPen(QPen(withOpacity(Colors::white, 0.5), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
    QColor textColor = isDown() ? Colors::grey : Colors::white;
    if (!isEnabled())
        textColor = withOpacity(textColor, 0.4);
    p.setPen(textColor);
    p.setFont(font());
    p.drawText(r, Qt::AlignCenter, text());
}

QLayout* centred(QWidget* widget) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(0);
    row->addWidget(widget, 1);
    row->addStretch(0);
    return row;
}

QPointer<QWidget> focusIn(QWidget* page) {
    QWidget* focused = QApplication::focusWidget();
    return focused && page->isAncestorOf(focused) ? focused : nullptr;
}

void keepFocus(QWidget* page, const QPointer<QWidget>& before, QWidget* content) {
    if (!before.isNull() && before->hasFocus() && before->isVisible() && before->isEnabled())
        return;
    for (QWidget* child : content->findChildren<QWidget*>()) {
        if ((child->focusPolicy() & Qt::TabFocus) && child->isVisibleTo(page) && child->isEnabled()) {
            child->setFocus();
            return;
        }
    }
    content->setFocus();
}

void setButtonEnabled(QAbstractButton* button, bool enabled) {
    if (!enabled && button->hasFocus())
        button->clearFocus();
    button->setEnabled(enabled);
}

QToolButton* makeCopyButton(QWidget* page, const QString& objectName) {
    auto* button = new QToolButton(page);
    button->setObjectName(objectName);
    button->setText(QStringLiteral("Copy"));
    button->setToolTip(QStringLiteral("Copy"));
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setAutoRaise(true);
    // The focus mark is the pages' accent ring, in a border kept transparent without the focus.
    button->setStyleSheet(QStringLiteral("QToolButton { color: #F5F5F7; background-color: rgba(255,255,255,20);"
                                         " border: 2px solid transparent; border-radius: 6px; padding: 1px 6px; }"
                                         "QToolButton:hover { background-color: rgba(255,255,255,45); }"
                                         "QToolButton:focus { border-color: %1; }")
                              .arg(ViewerStyle::Colors::blue.name()));
    return button;
}

void placeCopyButton(QToolButton* button, QWidget* page) {
    const QSize hint = button->sizeHint();
    button->setGeometry(page->width() - hint.width() - 8, 8, hint.width(), hint.height());
    button->raise();
}

CopyToast::CopyToast(const QString& initialMessage, QWidget* page)
    : QObject(page), m_page(page), m_overlay(new CopyNotificationOverlay(initialMessage, page)) {
    VTNotificationCenter::defaultCenter().addObserver(VTNotifications::contentCopied, this,
                                                      [this](const VTNotification&) {
                                                          if (m_ownCopyPending) {
                                                              m_ownCopyConfirmed = true;
                                                              return;
                                                          }
                                                          m_overlay->setMessage(otherCopyMessage);
                                                          m_overlay->setShowing(true);
                                                      });
}

QString CopyToast::message() const {
    return m_overlay->message();
}

bool CopyToast::isShowing() const {
    return m_overlay->isShowing();
}

void CopyToast::copy(const QString& markdown, const QString& message) {
    VTViewerController::shared();
    copyThrough([&markdown] { VTNotificationCenter::defaultCenter().post(VTNotifications::exportContent, markdown); },
                message);
}

void CopyToast::answerExportRequests(std::function<QString()> markdown, const QString& message) {
    VTNotificationCenter::defaultCenter().addObserver(
        VTNotifications::contentExportRequest, m_page,
        [this, markdown = std::move(markdown), message](const VTNotification& n) {
            if (n.userInfo.contains(QStringLiteral("content")))
                return; // an answer, not a request
            const QString text = markdown();
            copyThrough(
                [&text] {
                    VTNotificationCenter::defaultCenter().post(VTNotifications::contentExportRequest, {},
                                                               {{QStringLiteral("content"), text}});
                },
                message);
        });
}

void CopyToast::copyThrough(const std::function<void()>& post, const QString& message) {
    m_ownCopyPending = true;
    m_ownCopyConfirmed = false;
    post();
    m_ownCopyPending = false;
    if (!m_ownCopyConfirmed)
        return; // the copy failed; the controller has logged it
    m_overlay->setMessage(message);
    m_overlay->setShowing(true);
    m_overlay->raise();
}

} // namespace StudyPage
