/*
 * Lays a bar with a logo and a replaceable row of buttons over its parent widget. The bar
 * positions itself: place() sets its geometry at construction, after the buttons change and when
 * the event filter sees the parent resize. NavButton is plain data, from which setButtons()
 * creates the real button widgets.
 */
#include "common/NavigationBar.h"

#include "common/VTColors.h"
#include "common/ViewStyles.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

NavButton::NavButton(Kind kind, QString title, std::function<void()> action)
    : m_kind(kind), m_title(std::move(title)), m_action(std::move(action)) {}

NavButton NavButton::signOut(std::function<void()> action) {
    return NavButton(Kind::signOut, {}, std::move(action));
}

NavButton NavButton::custom(QString title, std::function<void()> action) {
    return NavButton(Kind::custom, std::move(title), std::move(action));
}

QString NavButton::title() const {
    return m_kind == Kind::signOut ? QStringLiteral("Sign out") : m_title;
}

NavigationBar::NavigationBar(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(40, 0, 40, 0);
    auto* logo = new QLabel(this);
    logo->setObjectName(QStringLiteral("vt-logo"));
    logo->setFixedSize(120, 40);
    logo->setScaledContents(true);
    logo->setPixmap(vtImage(QStringLiteral("vt-logo")));
    row->addWidget(logo, 0, Qt::AlignVCenter);
    row->addStretch(1);
    m_buttonRow = new QHBoxLayout();
    m_buttonRow->setSpacing(16);
    row->addLayout(m_buttonRow);
    if (parent)
        parent->installEventFilter(this);
    place();
}

void NavigationBar::setButtons(const QList<NavButton>& buttons) {
    // A click on one of these buttons may be what leads here, so the widget is deleted later, from
    // the event loop. The layout gives up the item in takeAt(), so it is freed here.
    while (QLayoutItem* item = m_buttonRow->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
    for (const NavButton& button : buttons)
        m_buttonRow->addWidget(new TealButton(button.title(), button.action(), false, this), 0, Qt::AlignVCenter);
    place();
}

bool NavigationBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QWidget::eventFilter(watched, event);
}

void NavigationBar::place() {
    if (!parentWidget())
        return;
    // As wide as the parent, centred on the fixed point.
    const int w = parentWidget()->width();
    const int h = std::max(sizeHint().height(), 40);
    // For a parent 1024 wide and a height of 40 this gives x = 512 - 512 = 0 and y = 40 - 20 = 20.
    setGeometry(centre.x() - w / 2, centre.y() - h / 2, w, h);
    raise();
}
