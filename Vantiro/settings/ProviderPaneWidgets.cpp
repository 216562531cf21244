/*
 * Builds the small widgets that settings panes assemble into headers, key rows and pickers. In
 * StatusIndicator, showStatus() is the one switch: it shows or hides the spinner, mark and label,
 * and the spinner's show and hide events in turn run its timer. The factory functions give their
 * widgets to the parent passed in; labelledRow() and header() also adopt the widget they are
 * handed, and keyColumn() returns a column without a parent. In BadgedRow, item() and separator()
 * store under private roles what Delegate::paint() later reads.
 */
#include "settings/ProviderPaneWidgets.h"

#include "settings/SettingsWidgets.h"

#include "common/VTColors.h"
#include "common/ViewStyles.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStandardItem>
#include <QStyle>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace ProviderPaneWidgets {

namespace {
// Writes the colour in style-sheet form, with opacity 0 to 1 turned into an alpha of 0 to 255. The
// product is cut, not rounded: 0.1 gives 25, 0.5 gives 127 and 0.05 gives 12.
QString rgba(QColor color, double opacity) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(int(opacity * 255));
}

// The factor works on the widget's present font, so a second call compounds: 0.85 twice gives
// about 0.72. The font must be sized in points, since pointSizeF() is -1 for one sized in pixels.
void scaleFont(QWidget* widget, double factor) {
    QFont font = widget->font();
    font.setPointSizeF(font.pointSizeF() * factor);
    widget->setFont(font);
}
} // namespace

// The timer is only set up here; showEvent() starts it. Steps of 30 degrees every 60 ms make a
// full turn in 12 ticks, about 0.72 s.
Spinner::Spinner(double scale, QWidget* parent) : QWidget(parent), m_scale(scale), m_timer(new QTimer(this)) {
    setFixedSize(14, 14);
    setAccessibleName(QStringLiteral("Busy"));
    m_timer->setInterval(60);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = 14 * m_scale;
    // Inset by 1 on each side because the 2-wide pen is centred on the outline. At scale 0.7 the
    // side is 9.8, so the box starts at 3.1 and is 7.8 wide, and the stroke covers 2.1 to 11.9.
    const QRectF box((width() - side) / 2 + 1, (height() - side) / 2 + 1, side - 2, side - 2);
    painter.setPen(QPen(palette().color(QPalette::PlaceholderText), 2));
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise; the minus sign therefore
    // turns the 270-degree arc clockwise as m_angle grows.
    painter.drawArc(box, -m_angle * 16, 270 * 16);
}

void Spinner::showEvent(QShowEvent*) {
    m_timer->start();
}

// A hidden spinner has no need to wake the event loop. The angle is kept, so the arc goes on from
// there when shown again.
void Spinner::hideEvent(QHideEvent*) {
    m_timer->stop();
}

SymbolMark::SymbolMark(QWidget* parent) : QWidget(parent) {
    setFixedSize(14, 14);
}

void SymbolMark::setSymbol(Symbol symbol, const QColor& color) {
    m_symbol = symbol;
    m_color = color;
    update();
}

void SymbolMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color);
    painter.drawEllipse(QRectF(0.5, 0.5, 13, 13));
    painter.setPen(QPen(Qt::black, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (m_symbol == Symbol::check) {
        QPainterPath tick;
        tick.moveTo(4, 7.2);
        tick.lineTo(6.2, 9.4);
        tick.lineTo(10, 4.8);
        painter.drawPath(tick);
    } else {
        painter.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(7, 3.6), QPointF(7, 8));
        // The round cap turns the point into a dot as wide as the pen, 1.8.
        painter.drawPoint(QPointF(7, 10.4));
    }
}

StatusIndicator::StatusIndicator(QWidget* parent)
    : QWidget(parent), m_spinner(new Spinner(0.7, this)), m_mark(new SymbolMark(this)), m_label(new QLabel(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(m_spinner);
    layout->addWidget(m_mark);
    layout->addWidget(m_label);
    setMinimumHeight(16);
    scaleFont(m_label, 0.85);
    m_label->setAccessibleName(QStringLiteral("Status"));
    showStatus(Kind::none);
}

// Each call sets the whole appearance, so callers need not clear the previous status first. The
// text is ignored for checking, which has its own wording; for none it goes into the hidden label,
// yet text() still answers empty.
void StatusIndicator::showStatus(Kind kind, const QString& text) {
    m_kind = kind;
    m_spinner->setVisible(kind == Kind::checking);
    m_mark->setVisible(kind == Kind::failure || kind == Kind::success);
    m_label->setVisible(kind != Kind::none);
    QColor color = palette().color(QPalette::PlaceholderText);
    if (kind == Kind::failure) {
        color = DarkScheme::red();
        m_mark->setSymbol(SymbolMark::Symbol::exclamation, color);
    } else if (kind == Kind::success) {
        color = VTColors::teal();
        m_mark->setSymbol(SymbolMark::Symbol::check, color);
    }
    m_label->setText(kind == Kind::checking ? QStringLiteral("Checking...") : text);
    m_label->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
    m_label->setAccessibleDescription(m_label->text());
}

QString StatusIndicator::text() const {
    return m_kind == Kind::none ? QString() : m_label->text();
}

// The controls move into the new holder, which then owns them; stretch 1 against the label's 0
// gives them the spare width.
QWidget* labelledRow(const QString& label, QWidget* controls, QWidget* parent, int margin) {
    auto* holder = new QWidget(parent);
    auto* line = new QHBoxLayout(holder);
    line->setContentsMargins(0, margin, 0, margin);
    line->setSpacing(44);
    line->addWidget(SettingsWidgets::sectionLabel(label, holder), 0, Qt::AlignTop);
    controls->setParent(holder);
    line->addWidget(controls, 1, Qt::AlignTop);
    return holder;
}

QWidget* header(const QString& title, StatusIndicator* status, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 8, 0, 8);
    auto* label = new QLabel(title, row);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 1.25);
    font.setBold(true);
    label->setFont(font);
    layout->addWidget(label);
    layout->addStretch(1);
    status->setParent(row);
    layout->addWidget(status);
    return row;
}

QLineEdit* keyField(const QString& placeholder, const QString& accessibleName, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setEchoMode(QLineEdit::Password);
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(accessibleName);
    field->setMinimumWidth(180);
    // A key is no password of this machine: let input methods and paste work, keep it masked.
    field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
    return field;
}

QPushButton* validateButton(QWidget* parent) {
    auto* button = new QPushButton(QStringLiteral("Validate"), parent);
    const QColor teal = VTColors::teal();
    // One teal gives all four colours: opaque for text and focus border, then a tenth for the
    // fill, half for disabled text and a twentieth for the disabled fill.
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: 6px;"
                                         " padding: 4px 12px; }"
                                         "QPushButton:disabled { color: %3; background: %4; }"
                                         "QPushButton:focus { border: 1px solid %1; }")
                              .arg(teal.name(), rgba(teal, 0.1), rgba(teal, 0.5), rgba(teal, 0.05)));
    button->setAccessibleName(QStringLiteral("Validate"));
    return button;
}

// The unfocused border is transparent but as wide as the focus border, so the text does not shift
// when focus arrives.
QPushButton* helpLink(QWidget* parent) {
    auto* link = new QPushButton(QStringLiteral("How to get your API key"), parent);
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    QFont font = link->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    font.setUnderline(true);
    link->setFont(font);
    // The secondary colour set here, not taken from the style's palette.
    link->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: transparent; border: 1px solid transparent;"
                       " padding: 0; } QPushButton:focus { border: 1px solid %2; }")
            .arg(DarkScheme::secondaryText().name(), VTColors::teal().name()));
    link->setAccessibleName(QStringLiteral("How to get your API key"));
    return link;
}

KeyColumn keyColumn(const QString& placeholder, const QString& accessibleName) {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    QLineEdit* field = keyField(placeholder, accessibleName, column);
    layout->addWidget(field);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(16);
    QPushButton* validate = validateButton(column);
    QPushButton* help = helpLink(column);
    buttons->addWidget(validate);
    buttons->addWidget(help);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    // Filled by position, so the order must follow KeyColumn's fields; validate and help share a
    // type, and swapping them would still compile.
    return {column, field, validate, help};
}

QToolButton* refreshButton(const QString& accessibleName, QWidget* parent) {
    auto* button = new QToolButton(parent);
    // The style's reload icon stands in when the icon theme has no such entry. The text set below
    // is drawn only if the icon is null.
    button->setIcon(
        QIcon::fromTheme(QStringLiteral("view-refresh"), button->style()->standardIcon(QStyle::SP_BrowserReload)));
    button->setText(QStringLiteral("⟳"));
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setAccessibleName(accessibleName);
    const QColor teal = VTColors::teal();
    button->setStyleSheet(QStringLiteral("QToolButton { color: %1; } QToolButton:disabled { color: %2; }")
                              .arg(teal.name(), rgba(teal, 0.5)));
    return button;
}

QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    scaleFont(label, 0.85);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setWordWrap(true);
    return label;
}

namespace BadgedRow {

namespace {
// Starting above Qt::UserRole keeps these clear of Qt's own roles, among them the display role
// that holds the joined row text.
enum Role { nameRole = Qt::UserRole + 10, badgesRole, separatorRole };
}

// Joins name and badges into the display text and also stores them apart for the delegate. The
// name "Ana" with the badge "• Small" displays as "Ana • Small", while nameRole holds just "Ana".
QStandardItem* item(const QString& name, const QList<Badge>& badges) {
    QString shown = name;
    QVariantList stored;
    for (const Badge& badge : badges) {
        shown += QLatin1Char(' ') + badge.text;
        stored.append(QVariant(QVariantList{badge.text, badge.color})); // one entry, not two
    }
    auto* row = new QStandardItem(shown);
    row->setData(name, nameRole);
    row->setData(stored, badgesRole);
    return row;
}

QStandardItem* separator(const QString& text) {
    auto* row = new QStandardItem(text);
    row->setData(text, nameRole);
    row->setData(true, separatorRole);
    // Clears two flags and leaves the others, so the row can be neither highlighted nor picked.
    row->setFlags(row->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
    return row;
}

// A row from item() has no value under this role, and an invalid QVariant reads as false.
bool isSeparator(const QStandardItem* item) {
    return item->data(separatorRole).toBool();
}

void Delegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem base = option;
    initStyleOption(&base, index);
    // Emptied before the style draws the row, so that the style paints the background and
    // selection but no text; name and badges are drawn over that below.
    base.text.clear();
    QStyle* style = base.widget ? base.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &base, painter, base.widget);
    const QString name = index.data(nameRole).toString();
    const QRect area = base.rect.adjusted(6, 0, -6, 0);
    QFont small = base.font;
    small.setPointSizeF(base.font.pointSizeF() * 0.85);
    const QColor secondary = base.palette.color(QPalette::PlaceholderText);
    painter->save();
    if (index.data(separatorRole).toBool()) {
        small.setItalic(true);
        painter->setFont(small);
        painter->setPen(secondary);
        painter->drawText(area, Qt::AlignVCenter | Qt::AlignLeft, name);
        painter->restore();
        return;
    }
    const bool selected = base.state & QStyle::State_Selected;
    const QColor text = base.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    // Names and badge texts are escaped because they become HTML, where a "<" would otherwise
    // start a tag.
    QString html = QStringLiteral("<span style=\"color:%1\">%2</span>").arg(text.name(), name.toHtmlEscaped());
    for (const QVariant& entry : index.data(badgesRole).toList()) {
        const QVariantList badge = entry.toList();
        const QColor color = badge.value(1).value<QColor>();
        html += QStringLiteral("&nbsp;&nbsp;<span style=\"color:%1; font-size:small\">%2</span>")
                    .arg((color.isValid() ? color : secondary).name(), badge.value(0).toString().toHtmlEscaped());
    }
    QTextDocument document;
    document.setDefaultFont(base.font);
    document.setDocumentMargin(0);
    document.setHtml(html);
    // Centres the document vertically: in a 24-high row a 16-high document starts 4 below the top.
    // drawContents() paints from the painter's origin, hence the translation, which restore()
    // undoes.
    painter->translate(area.left(), area.top() + (area.height() - document.size().height()) / 2);
    document.drawContents(painter);
    painter->restore();
}

} // namespace BadgedRow

} // namespace ProviderPaneWidgets
