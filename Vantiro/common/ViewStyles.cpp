#include "common/ViewStyles.h"

#include "common/VTColors.h"

#include <QAbstractButton>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {
constexpr double pressedOpacity = 0.7;
const char* const systemGrey = "rgba(142, 142, 147, %1)";

// The whole button dims while it is held down.
void dimWhilePressed(QAbstractButton& button) {
    auto* effect = new QGraphicsOpacityEffect(&button);
    effect->setOpacity(1.0);
    button.setGraphicsEffect(effect);
    QObject::connect(&button, &QAbstractButton::pressed, effect, [effect] { effect->setOpacity(pressedOpacity); });
    QObject::connect(&button, &QAbstractButton::released, effect, [effect] { effect->setOpacity(1.0); });
}
} // namespace

void VTPrimaryButton::apply(QAbstractButton& button) {
    button.setStyleSheet(QStringLiteral("QAbstractButton { padding: 6px 20px; border: none; border-radius: 6px;"
                                        " background-color: %1; color: white; font-size: 12px; font-weight: 500; }")
                             .arg(QString::fromLatin1(systemGrey).arg(0.5)));
    dimWhilePressed(button);
}

void VTMutedButton::apply(QAbstractButton& button) {
    button.setStyleSheet(QStringLiteral("QAbstractButton { padding: 3px 12px; border: 1px solid %1; border-radius: 6px;"
                                        " background: transparent; color: white; font-size: 14px; font-weight: 400; }")
                             .arg(QString::fromLatin1(systemGrey).arg(1.0)));
    dimWhilePressed(button);
}

TealButton::TealButton(const QString& title, std::function<void()> action, bool maxWidth, QWidget* parent)
    : QPushButton(title, parent), m_action(std::move(action)), m_maxWidth(maxWidth) {
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("QPushButton { padding: 6px; border: none; border-radius: 8px; background-color: %1;"
                                 " color: white; }")
                      .arg(VTColors::teal().name()));
    setSizePolicy(maxWidth ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QPushButton::clicked, this, [this] {
        if (m_action)
            m_action();
    });
}

void InputFieldStyle::apply(QWidget& field) {
    // "Under-page" background: the dark grey behind documents.
    field.setStyleSheet(QStringLiteral("QLineEdit, QTextEdit, QPlainTextEdit { border: none; border-radius: 4px;"
                                       " padding: 12px; font-size: 15px; color: rgb(204, 204, 204);"
                                       " background-color: rgb(40, 40, 42); }"));
    if (auto* frame = qobject_cast<QFrame*>(&field))
        frame->setFrameShape(QFrame::NoFrame);
}

VTDivider::VTDivider(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 4);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    auto* effect = new QGraphicsOpacityEffect(line);
    effect->setOpacity(0.5);
    line->setGraphicsEffect(effect);
    layout->addWidget(line);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QFont GradientText::headlineFont() {
    QFont font;
    font.setPixelSize(58);
    font.setBold(true);
    return font;
}

GradientText::GradientText(const QString& text, const QColor& middleBlue, QWidget* parent)
    : QWidget(parent), m_text(text), m_middleBlue(middleBlue) {}

double GradientText::linesHeight(qsizetype count) {
    const QFontMetricsF metrics(headlineFont());
    return count * metrics.height() + (count - 1) * lineSpacing;
}

QSize GradientText::sizeHint() const {
    const QFontMetricsF metrics(headlineFont());
    const QStringList lines = m_text.split(QLatin1Char('\n'));
    double width = 0;
    for (const QString& line : lines)
        width = std::max(width, metrics.horizontalAdvance(line));
    return QSizeF(width, linesHeight(lines.size())).toSize() + QSize(2, 2);
}

void GradientText::paintEvent(QPaintEvent*) {
    paintLines(m_text.split(QLatin1Char('\n')), false);
}

void GradientText::paintLines(const QStringList& lines, bool centred) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFont font = headlineFont();
    const QFontMetricsF metrics(font);
    QPainterPath path;
    double baseline = metrics.ascent();
    for (const QString& line : lines) {
        path.addText(centred ? (width() - metrics.horizontalAdvance(line)) / 2 : 0, baseline, font, line);
        baseline += metrics.height() + lineSpacing;
    }
    const QRectF bounds = path.boundingRect();
    QLinearGradient gradient(centred ? bounds.left() : 0, 0, centred ? bounds.right() : width(), 0);
    gradient.setColorAt(0.0, VTColors::teal());
    gradient.setColorAt(0.5, m_middleBlue);
    gradient.setColorAt(1.0, VTColors::purple());
    painter.fillPath(path, gradient);
}
