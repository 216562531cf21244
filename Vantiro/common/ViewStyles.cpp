/*
 * Gives widgets the application's dark look, mostly by setting style sheets, a palette or an
 * effect on a widget the caller passes in, and with a few widgets that paint themselves. Colours
 * come from VTColors and DarkScheme. Buttons share two helpers, one for Return and one for dimming
 * while pressed. Combo boxes can also get a label for screen readers: nameComboByLabel() marks the
 * combo, and an accessibility factory then answers for marked combos with an interface of its own.
 * The headline text is measured and painted with the same font and spacing.
 */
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

#include <algorithm>

namespace {
constexpr double pressedOpacity = 0.7;
// The slot is the alpha and is filled before the string goes into a style sheet: 0.5 gives
// "rgba(142, 142, 147, 0.5)".
const char* const systemGrey = "rgba(142, 142, 147, %1)";

// The whole button dims while it is held down.
void dimWhilePressed(QAbstractButton& button) {
    // The button owns the effect, and setting a new one deletes the old. The effect is also the
    // context of both connections, so styling a button twice leaves no handler pointing at a
    // deleted effect.
    auto* effect = new QGraphicsOpacityEffect(&button);
    effect->setOpacity(1.0);
    button.setGraphicsEffect(effect);
    QObject::connect(&button, &QAbstractButton::pressed, effect, [effect] { effect->setOpacity(pressedOpacity); });
    QObject::connect(&button, &QAbstractButton::released, effect, [effect] { effect->setOpacity(1.0); });
}
// Dynamic property that marks a combo as labelled. nameComboByLabel() sets it and the factory
// tests it.
const char* const labelledComboProperty = "vtLabelledCombo";

// Named by its label; the current item is its text (and its value), as a screen reader reads the
// value of the toolkit's own combo box.
class LabelledComboAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit LabelledComboAccessible(QComboBox* combo) : QAccessibleWidget(combo, QAccessible::ComboBox) {
        addControllingSignal(QStringLiteral("activated(int)"));
    }
    // The cast rests on the factory, which creates this class for QComboBox objects alone.
    QComboBox* combo() const { return static_cast<QComboBox*>(object()); }
    void* interface_cast(QAccessible::InterfaceType t) override {
        // The cast is needed because the result is a void pointer: with two base classes the text
        // part sits at its own address, and returning plain this would point at the wrong one.
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    // Name is the label exactly as nameComboByLabel() set it, and Value is the current item. Other
    // kinds of text come from the base class.
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name)
            return combo()->accessibleName();
        if (t == QAccessible::Value)
            return combo()->currentText();
        return QAccessibleWidget::text(t);
    }
    // The closed pop-up list is no child: only its own window, while open, is.
    int childCount() const override { return 0; }
    // Must agree with a child count of zero: no child to hand out and no index to find.
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QStringList actionNames() const override {
        return {QAccessibleActionInterface::showMenuAction(), QAccessibleActionInterface::setFocusAction()};
    }
    void doAction(const QString& name) override {
        // Press is accepted too, though actionNames() does not list it, and it opens the list just
        // as the menu action does.
        if (name == QAccessibleActionInterface::showMenuAction() || name == QAccessibleActionInterface::pressAction())
            combo()->showPopup();
        else
            QAccessibleWidget::doAction(name);
    }

    // The current item, read-only.
    void selection(int, int* startOffset, int* endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    // The calls that would select text or move a cursor do nothing, in keeping with a selection
    // count of 0 and a cursor fixed at 0.
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int startOffset, int endOffset) const override {
        const QString current = combo()->currentText();
        // A negative or too large end means the end of the text. For "English", text(2, -1)
        // becomes 2 to 7 and gives "glish".
        if (endOffset < 0 || endOffset > current.size())
            endOffset = int(current.size());
        // The end has to be corrected first, since std::clamp needs its upper bound to be no less
        // than 0. A start past the end, such as text(9, 3), becomes 3 and gives an empty string.
        startOffset = std::clamp(startOffset, 0, endOffset);
        return current.mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(combo()->currentText().size()); }
    // No geometry is offered: an empty rectangle here, and -1 for a point below.
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    // Reports the whole text as a single run without attributes.
    QString attributes(int, int* startOffset, int* endOffset) const override {
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }
};

// Qt asks with each class name up the object's inheritance chain, so subclasses of QComboBox are
// matched as well. Returning null for an unmarked combo lets Qt go on to its own interface.
QAccessibleInterface* labelledComboFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("QComboBox") && object && object->property(labelledComboProperty).toBool())
        return new LabelledComboAccessible(static_cast<QComboBox*>(object));
    return nullptr;
}
} // namespace

void nameComboByLabel(QComboBox& combo, const QString& label) {
    // The static runs the installation once, however many combos are named.
    static const bool installed = [] {
        QAccessible::installFactory(labelledComboFactory);
        return true;
    }();
    Q_UNUSED(installed);
    // Has to be read before the property is set: it keeps a second call, which merely changes the
    // label, from connecting the signal again and announcing each change twice.
    const bool first = !combo.property(labelledComboProperty).toBool();
    combo.setProperty(labelledComboProperty, true);
    combo.setAccessibleName(label);
    if (first) {
        // A screen reader hears the new item when it changes.
        QObject::connect(&combo, &QComboBox::currentTextChanged, &combo, [&combo](const QString& text) {
            if (!QAccessible::isActive())
                return;
            QAccessibleValueChangeEvent value(&combo, text);
            QAccessible::updateAccessibility(&value);
            // The item is announced as text too, because the interface offers it both ways. The
            // signal carries just the new text, so the old one is given as empty.
            QAccessibleTextUpdateEvent update(&combo, 0, QString(), text);
            QAccessible::updateAccessibility(&update);
        });
    }
    // An interface made before (adding items announces them) is the toolkit's: make ours instead.
    if (QAccessible::isActive()) {
        // The query creates an interface if there is none yet. By now the factory is installed and
        // the combo marked, so a new one is already ours and stays. One of another type was cached
        // earlier; it is deleted, and the next query builds ours.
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
QColor DarkScheme::red() {
    return QColor(255, 69, 58);
}
QColor DarkScheme::green() {
    return QColor(48, 209, 88);
}

// Fills the three colour groups explicitly, so a style's own shades do not show through for
// inactive or disabled widgets in the roles set here.
QPalette DarkScheme::palette() {
    QPalette p;
    const QColor window = background();
    const QColor field = fieldBackground();
    const QColor button = VTColors::greyLight();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        // The same grey is written out in styleCombo() for disabled combos; change both together.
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
        // A disabled selection falls back to the button grey, so it does not look active.
        p.setColor(group, QPalette::Highlight, disabled ? button : VTColors::teal());
        // Dark on teal: white on it is 2.2:1.
        p.setColor(group, QPalette::HighlightedText, VTColors::greyDark());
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

// On focus the border grows from 1 to 2 pixels and the padding shrinks by 1, so the inset stays 3
// pixels vertically and 9 horizontally and the text does not move.
void DarkScheme::styleCombo(QComboBox& combo) {
    // Some styles draw the field in their own colours whatever the palette (white on off-white
    // under Adwaita): the combo box's colours are set on it.
    combo.setStyleSheet(
        QStringLiteral("QComboBox { color: %1; background-color: %2; border: 1px solid %3; border-radius: 5px;"
                       " padding: 2px 8px; }"
                       "QComboBox:focus { border: 2px solid %4; padding: 1px 7px; }"
                       "QComboBox:disabled { color: %5; }"
                       "QComboBox QAbstractItemView { color: %1; background-color: %2;"
                       " selection-background-color: %4; selection-color: %6; }")
            .arg(text().name(), fieldBackground().name(), secondaryText().name(), VTColors::teal().name(),
                 QColor(120, 120, 126).name(), VTColors::greyDark().name()));
}

void DarkScheme::apply(QWidget& window) {
    window.setPalette(palette());
    // A plain child widget does not paint its window colour by itself; without this the palette
    // would reach its children but leave its own background unfilled.
    window.setAutoFillBackground(true);
}

// Return presses a focused push button, as Space does.
void pressedByReturn(QAbstractButton& button) {
    // Auto-default is a QPushButton feature, so other kinds of button are left as they are.
    if (auto* push = qobject_cast<QPushButton*>(&button))
        push->setAutoDefault(true);
}

// The 2-pixel border is there from the start, transparent, so focus changes its colour and not the
// button's size. Clipping the background to the padding keeps the grey fill from showing under it.
void VTPrimaryButton::apply(QAbstractButton& button) {
    // The focus ring outside the fill, in teal on the dark ground.
    button.setStyleSheet(QStringLiteral("QAbstractButton { padding: 6px 20px; border: 2px solid transparent;"
                                        " border-radius: 6px; background-clip: padding; background-color: %1;"
                                        " color: white; font-size: 12px; font-weight: 500; }"
                                        "QAbstractButton:focus { border: 2px solid %2; }")
                             .arg(QString::fromLatin1(systemGrey).arg(0.5), VTColors::teal().name()));
    pressedByReturn(button);
    dimWhilePressed(button);
}

// Here the border does grow on focus, and the padding gives way: 1 + 3 and 2 + 2 both make 4
// vertically, 1 + 12 and 2 + 11 both make 13 horizontally.
void VTMutedButton::apply(QAbstractButton& button) {
    button.setStyleSheet(QStringLiteral("QAbstractButton { padding: 3px 12px; border: 1px solid %1; border-radius: 6px;"
                                        " background: transparent; color: white; font-size: 14px; font-weight: 400; }"
                                        "QAbstractButton:focus { border: 2px solid %2; padding: 2px 11px; }")
                             .arg(QString::fromLatin1(systemGrey).arg(1.0), VTColors::teal().name()));
    pressedByReturn(button);
    dimWhilePressed(button);
}

TealButton::TealButton(const QString& title, std::function<void()> action, bool maxWidth, QWidget* parent)
    : QPushButton(title, parent), m_action(std::move(action)), m_maxWidth(maxWidth) {
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("QPushButton { padding: 6px; border: none; border-radius: 8px; background-color: %1;"
                                 " color: white; }")
                      .arg(VTColors::teal().name()));
    // With maxWidth the button takes the width its layout offers; otherwise it keeps its size
    // hint. The height is fixed in both cases.
    setSizePolicy(maxWidth ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function throws, so a button made without an action must be caught
        // here.
        if (m_action)
            m_action();
    });
}

void InputFieldStyle::apply(QWidget& field) {
    // "Under-page" background: the dark grey behind documents.
    // The 12-point inset is a transparent border and the padding; the border turns teal with the focus.
    field.setStyleSheet(QStringLiteral("QLineEdit, QTextEdit, QPlainTextEdit { border: 2px solid transparent;"
                                       " border-radius: 4px; padding: 10px; font-size: 15px; color: rgb(204, 204, 204);"
                                       " background-color: rgb(40, 40, 42); }"
                                       "QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus { border-color: %1; }")
                            .arg(VTColors::teal().name()));
    // Applies to the multi-line editors, which are frames; a QLineEdit is not a QFrame, so the
    // cast gives null and nothing is done.
    if (auto* frame = qobject_cast<QFrame*>(&field))
        frame->setFrameShape(QFrame::NoFrame);
}

VTDivider::VTDivider(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Four pixels of space above and below a one-pixel line, 9 in all; paintEvent() relies on this
    // by drawing at y = 4.
    setFixedHeight(4 + 1 + 4);
}

// Drawn in its own colour: a style's frame line vanishes on a dark window under some styles.
void VTDivider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor line = DarkScheme::secondaryText();
    line.setAlphaF(0.5f);
    painter.fillRect(QRect(0, 4, width(), 1), line);
}

QFont GradientText::headlineFont() {
    QFont font;
    // Set in pixels, not points, so the size does not depend on the screen's DPI.
    font.setPixelSize(58);
    font.setBold(true);
    return font;
}

GradientText::GradientText(const QString& text, const QColor& middleBlue, QWidget* parent)
    : QWidget(parent), m_text(text), m_middleBlue(middleBlue) {}

// There is one gap fewer than there are lines: three lines take three font heights and two
// spacings.
double GradientText::linesHeight(qsizetype count) {
    const QFontMetricsF metrics(headlineFont());
    return count * metrics.height() + (count - 1) * lineSpacing;
}

QSize GradientText::sizeHint() const {
    const QFontMetricsF metrics(headlineFont());
    // Splitting always gives at least one line, even for empty text, so the count passed to
    // linesHeight() is not zero.
    const QStringList lines = m_text.split(QLatin1Char('\n'));
    double width = 0;
    for (const QString& line : lines)
        width = std::max(width, metrics.horizontalAdvance(line));
    // toSize() rounds to the nearest pixel and can end up to half a pixel short; the 2 extra
    // pixels cover that.
    return QSizeF(width, linesHeight(lines.size())).toSize() + QSize(2, 2);
}

void GradientText::paintEvent(QPaintEvent*) {
    paintLines(m_text.split(QLatin1Char('\n')), false);
}

// Collects the lines in one path and fills it once, so a single gradient runs across all of them
// instead of starting again on each line.
void GradientText::paintLines(const QStringList& lines, bool centred) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFont font = headlineFont();
    const QFontMetricsF metrics(font);
    QPainterPath path;
    // addText() takes the baseline as its y, so the first line starts one ascent down; at 0 its
    // letters would lie above the widget.
    double baseline = metrics.ascent();
    for (const QString& line : lines) {
        // A 300-pixel line in a 400-pixel widget starts at 50. A line wider than the widget gets a
        // negative start and overhangs both sides equally.
        path.addText(centred ? (width() - metrics.horizontalAdvance(line)) / 2 : 0, baseline, font, line);
        baseline += metrics.height() + lineSpacing;
    }
    const QRectF bounds = path.boundingRect();
    // Centred text spreads the colours over the drawn letters, left-aligned text over the full
    // widget width. In a 400-pixel widget with left-aligned text the middle blue therefore falls
    // at 200, even if the text ends before that.
    QLinearGradient gradient(centred ? bounds.left() : 0, 0, centred ? bounds.right() : width(), 0);
    gradient.setColorAt(0.0, VTColors::teal());
    gradient.setColorAt(0.5, m_middleBlue);
    gradient.setColorAt(1.0, VTColors::purple());
    painter.fillPath(path, gradient);
}
