#include "common/ViewStyles.h"

#include "common/VTColors.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QComboBox>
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
const char* const labelledComboProperty = "vtLabelledCombo";

class LabelledComboAccessible : public QAccessibleWidget {
public:
    explicit LabelledComboAccessible(QComboBox* combo) : QAccessibleWidget(combo, QAccessible::ComboBox) {
        addControllingSignal(QStringLiteral("activated(int)"));
    }
    QComboBox* combo() const { return static_cast<QComboBox*>(object()); }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name)
            return combo()->accessibleName();
        if (t == QAccessible::Value)
            return combo()->currentText();
        return QAccessibleWidget::text(t);
    }
    // The closed pop-up list is no child: only its own window, while open, is.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QStringList actionNames() const override {
        return {QAccessibleActionInterface::showMenuAction(), QAccessibleActionInterface::setFocusAction()};
    }
    void doAction(const QString& name) override {
        if (name == QAccessibleActionInterface::showMenuAction() || name == QAccessibleActionInterface::pressAction())
            combo()->showPopup();
        else
            QAccessibleWidget::doAction(name);
    }
};

QAccessibleInterface* labelledComboFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("QComboBox") && object && object->property(labelledComboProperty).toBool())
        return new LabelledComboAccessible(static_cast<QComboBox*>(object));
    return nullptr;
}
} // namespace

void nameComboByLabel(QComboBox& combo, const QString& label) {
    static const bool installed = [] {
        QAccessible::installFactory(labelledComboFactory);
        return true;
    }();
    Q_UNUSED(installed);
    combo.setProperty(labelledComboProperty, true);
    combo.setAccessibleName(label);
    // An interface made before (adding items announces them) is the toolkit's: make ours instead.
    if (QAccessible::isActive()) {
        QAccessibleInterface* made = QAccessible::queryAccessibleInterface(&combo);
        if (made && !dynamic_cast<LabelledComboAccessible*>(made))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    }
}

QColor DarkScheme::background() {
    return VTColors::greyDark();
}
QColor DarkScheme::fieldBackground() {
    return QColor(40, 40, 42);
}
QColor DarkScheme::text() {
    return QColor(255, 255, 255);
}
QColor DarkScheme::secondaryText() {
    return QColor(152, 152, 159);
}

QPalette DarkScheme::palette() {
    QPalette p;
    const QColor window = background();
    const QColor field = fieldBackground();
    const QColor button = VTColors::greyLight();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        const QColor ink = disabled ? QColor(120, 120, 126) : text();
        p.setColor(group, QPalette::Window, window);
        p.setColor(group, QPalette::WindowText, ink);
        p.setColor(group, QPalette::Base, field);
        p.setColor(group, QPalette::AlternateBase, window.lighter(130));
        p.setColor(group, QPalette::Text, ink);
        p.setColor(group, QPalette::Button, button);
        p.setColor(group, QPalette::ButtonText, ink);
        p.setColor(group, QPalette::BrightText, text());
        p.setColor(group, QPalette::PlaceholderText, secondaryText());
        p.setColor(group, QPalette::ToolTipBase, button);
        p.setColor(group, QPalette::ToolTipText, text());
        p.setColor(group, QPalette::Highlight, disabled ? button : VTColors::teal());
        p.setColor(group, QPalette::HighlightedText, text());
        p.setColor(group, QPalette::Link, VTColors::teal());
        p.setColor(group, QPalette::LinkVisited, VTColors::teal());
        p.setColor(group, QPalette::Light, button.lighter(150));
        p.setColor(group, QPalette::Midlight, button.lighter(120));
        p.setColor(group, QPalette::Mid, button.darker(120));
        p.setColor(group, QPalette::Dark, window.darker(150));
        p.setColor(group, QPalette::Shadow, Qt::black);
    }
    return p;
}

void DarkScheme::apply(QWidget& window) {
    window.setPalette(palette());
    window.setAutoFillBackground(true);
}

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
