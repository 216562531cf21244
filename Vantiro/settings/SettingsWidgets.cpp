/*
 * Provides the labels, the two-column row and the self-painted check box that settings panes are
 * put together from. SwitchBox measures itself in sizeHint() and paints in paintEvent() from the
 * same box, ring and gap constants, so a change to one calculation needs the same change in the
 * other.
 */
#include "settings/SettingsWidgets.h"

#include "common/VTColors.h"
#include "common/ViewStyles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace SettingsWidgets {

QLabel* sectionLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 1.25);
    font.setBold(true);
    label->setFont(font);
    label->setFixedWidth(120);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

// As wide as sectionLabel(), so both fit the same left column; longer text wraps downwards.
QLabel* footnote(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.9);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setFixedWidth(120);
    return label;
}

// The layout comes back without a parent, so the caller must add it to another layout or set it on
// a widget. The final stretch takes spare width, keeping both columns at the left.
QBoxLayout* row(QWidget* left, QWidget* right) {
    auto* layout = new QHBoxLayout;
    layout->setSpacing(44);
    layout->addWidget(left, 0, Qt::AlignTop);
    layout->addWidget(right, 0, Qt::AlignTop | Qt::AlignLeft);
    layout->addStretch(1);
    return layout;
}

SwitchBox::SwitchBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    if (!text.isEmpty())
        setAccessibleName(text);
}

// Without text, margins of 0 and a font no taller than 18 give 30 by 24: 18 for the box, 6 on
// either side, 3 above and below. Text adds the gap and its own width.
QSize SwitchBox::sizeHint() const {
    const QFontMetrics metrics(font());
    const int textWidth = text().isEmpty() ? 0 : gap + metrics.horizontalAdvance(text());
    const QMargins m = contentsMargins();
    return {2 * ring + box + textWidth + 2 * ring + m.left() + m.right(),
            std::max(box + 2 * ring, metrics.height() + 2 * ring) + m.top() + m.bottom()};
}

void SwitchBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect area = contentsRect();
    // Centred vertically: in a height of 24 the box starts at 3.
    const QRectF square(area.left() + ring, area.top() + (area.height() - box) / 2.0, box, box);
    const bool on = isChecked();
    const QColor teal = VTColors::teal();
    QColor edge = isEnabled() ? DarkScheme::secondaryText() : DarkScheme::secondaryText().darker(160);
    // The pen is 2 wide, so the outline is inset by 1 below to stay within the 18-pixel box.
    painter.setPen(QPen(on ? teal : edge, 2));
    painter.setBrush(on ? teal : DarkScheme::fieldBackground());
    painter.drawRoundedRect(square.adjusted(1, 1, -1, -1), 4, 4);
    if (on) {
        QPainterPath tick;
        tick.moveTo(square.left() + 4.5, square.center().y());
        tick.lineTo(square.left() + 7.5, square.bottom() - 5);
        tick.lineTo(square.right() - 4, square.top() + 5);
        painter.setPen(QPen(DarkScheme::background(), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(tick);
    }
    if (!text().isEmpty()) {
        painter.setPen(isEnabled() ? DarkScheme::text() : edge);
        // From a left edge of 0 the text starts at 3 + 18 + 8 = 29.
        painter.drawText(
            QRect(int(square.right()) + gap, area.top(), area.right() - int(square.right()) - gap, area.height()),
            Qt::AlignVCenter | Qt::AlignLeft, text());
    }
    if (hasFocus()) {
        painter.setPen(QPen(teal, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(area).adjusted(1, 1, -1, -1), 6, 6);
    }
}

} // namespace SettingsWidgets
