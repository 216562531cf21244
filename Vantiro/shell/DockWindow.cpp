/*
 * Shows one page at a time in a fixed-size window, chosen by the service's route. The constructor
 * builds a scroll area holding a page stack with the navigation bar laid over it, then connects
 * the service's signals and shows the current route at once. Later route changes replace the page
 * in the stack. The window's size is worked out apart from that, when the window is built, shown
 * or moved and when its screen changes, because the frame's size is not known from the start.
 */
#include "shell/DockWindow.h"

#include "common/NavigationBar.h"
#include "session/VantiroService.h"

#include <QLabel>
#include <QLinearGradient>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWindow>

// The service is kept by reference and must outlive the window. Either factory may be empty.
DockWindow::DockWindow(VantiroService& service, QMenuBar* menuBar, PageFactory dashboardPage,
                       PageFactory onboardingPage)
    : m_service(service), m_dashboardPage(std::move(dashboardPage)), m_onboardingPage(std::move(onboardingPage)) {
    setObjectName(identifier);
    setWindowTitle(QStringLiteral("Vantiro"));
    // Closing deletes the window, so a pointer to it must not be used after that.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The window becomes the menu bar's parent and deletes it along with itself. Without a menu
    // bar fitToScreen() adds no height.
    if (menuBar) {
        menuBar->setParent(this);
        layout->setMenuBar(menuBar);
        m_menuBar = menuBar;
    }
    m_scroller = new QScrollArea(this);
    m_scroller->setFrameShape(QFrame::NoFrame);
    m_scroller->setAlignment(Qt::AlignCenter);
    m_scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The gradient shows through: the scroller draws no ground of its own.
    m_scroller->setAutoFillBackground(false);
    m_scroller->viewport()->setAutoFillBackground(false);
    // Only the page's controls are Tab stops; the scroller follows the focus.
    m_scroller->setFocusPolicy(Qt::NoFocus);
    m_pages = new QStackedWidget;
    // The stack keeps its full size when the window is smaller, which is what gives the scroller
    // something to scroll.
    m_pages->setFixedSize(pageSize);
    m_scroller->setWidget(m_pages);
    m_pages->setAutoFillBackground(false); // set by the scroller; the gradient is the ground
    layout->addWidget(m_scroller);
    fitToScreen();
    // The top bar lies over every page and stays when the page changes.
    m_navigationBar = new NavigationBar(m_pages);
    m_navigationBar->setButtons(m_service.navButtons());
    // The signal tells only of later changes, hence the first setButtons() above. With the bar as
    // context, the connection ends when the bar is destroyed.
    connect(&m_service, &VantiroService::navButtonsChanged, m_navigationBar,
            [this] { m_navigationBar->setButtons(m_service.navButtons()); });
    connect(&m_service, &VantiroService::routeChanged, this, &DockWindow::showRoute);
    // Comes last because showRoute() uses both the page stack and the navigation bar.
    showRoute();
}

QString DockWindow::currentPageName() const {
    return m_pageName;
}

QWidget* DockWindow::loadingPage(QWidget* parent) {
    auto* page = new QWidget(parent);
    auto* layout = new QVBoxLayout(page);
    layout->setSpacing(20);
    layout->addStretch();
    auto* spinner = new QProgressBar(page);
    // A range of 0 to 0 makes the progress bar a busy indicator with no percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(120);
    layout->addWidget(spinner, 0, Qt::AlignHCenter);
    auto* label = new QLabel(QStringLiteral("Loading..."), page);
    QFont font = label->font();
    font.setPointSize(16);
    font.setWeight(QFont::Medium);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 153); background: transparent;"));
    layout->addWidget(label, 0, Qt::AlignHCenter);
    layout->addStretch();
    return page;
}

void DockWindow::showRoute() {
    QString name;
    QWidget* page = nullptr;
    switch (m_service.route().kind) {
    case VantiroService::Route::Kind::loading:
        name = QStringLiteral("loading");
        break;
    case VantiroService::Route::Kind::onboarding:
        name = QStringLiteral("onboarding");
        break;
    case VantiroService::Route::Kind::dashboard:
        name = QStringLiteral("dashboard");
        break;
    }
    // A repeated signal for the same route keeps the page and its state. The count lets the first
    // call through even if the name is still empty like m_pageName.
    if (name == m_pageName && m_pages->count() > 0)
        return;
    // Onboarding without a factory of its own goes on to the dashboard's factory.
    if (name == QLatin1String("onboarding") && m_onboardingPage)
        page = m_onboardingPage(m_service, m_pages);
    else if (name != QLatin1String("loading") && m_dashboardPage)
        page = m_dashboardPage(m_service, m_pages);
    if (!page && name == QLatin1String("loading"))
        page = loadingPage(m_pages);
    // Also taken when a factory returns null, so the stack is never given a null page.
    if (!page)
        page = new QWidget(m_pages); // no page of that kind is built in yet
    // The stack is emptied first because a page added to an empty stack becomes the current one.
    // removeWidget() does not delete, and deleteLater() lets a page whose own signal led here
    // finish its work.
    while (m_pages->count() > 0) {
        QWidget* old = m_pages->widget(0);
        m_pages->removeWidget(old);
        old->deleteLater();
    }
    m_pages->addWidget(page);
    // The new page is a later sibling and would otherwise cover the bar.
    m_navigationBar->raise();
    m_pageName = name;
}

void DockWindow::fitToScreen() {
    // The menu bar's height as the layout gives it.
    int menu = 0;
    // Before the window is shown the bar is not visible but not hidden either, and its height must
    // count already.
    if (m_menuBar && !m_menuBar->isHidden()) {
        menu = m_menuBar->heightForWidth(pageSize.width());
        // A negative height means the bar's height does not depend on its width.
        if (menu < 0)
            menu = m_menuBar->sizeHint().height();
    }
    QSize wanted(pageSize.width(), pageSize.height() + menu);
    if (QScreen* shown = screen()) {
        // The frame's room comes off the screen's: from the window manager once it has framed us.
        QMargins frame;
        if (QWindow* handle = windowHandle())
            frame = handle->frameMargins();
        const QSize room = shown->availableGeometry().size().shrunkBy(frame);
        // Each side takes the smaller value. With a 24-point menu bar, 1024 x 664 is wanted; a
        // screen with 1280 x 640 free and a 30-point title bar leaves 1280 x 610, so the window
        // becomes 1024 x 610.
        wanted = wanted.boundedTo(room);
    }
    // The limits are compared too, since a window of the right size may not be fixed yet.
    // Unchanged values are left alone because this runs at each move.
    if (size() != wanted || minimumSize() != wanted || maximumSize() != wanted)
        setFixedSize(wanted);
}

void DockWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (QWindow* handle = windowHandle()) {
        // Connected once: the window moves to another screen or this one's size changes.
        if (!handle->property("vtFitsScreen").toBool()) {
            // The mark sits on the native window, so a newly made one gets its own connections.
            handle->setProperty("vtFitsScreen", true);
            connect(handle, &QWindow::screenChanged, this, [this](QScreen* next) {
                fitToScreen();
                // Coming back to an earlier screen would connect it twice without
                // UniqueConnection, which needs a member function here, not a lambda.
                if (next)
                    connect(next, &QScreen::availableGeometryChanged, this, &DockWindow::fitToScreen,
                            Qt::UniqueConnection);
            });
            // screenChanged does not report the screen the window starts on.
            if (QScreen* current = handle->screen())
                connect(current, &QScreen::availableGeometryChanged, this, &DockWindow::fitToScreen,
                        Qt::UniqueConnection);
        }
    }
    fitToScreen();
}

// Framed by the window manager: its frame is known now.
void DockWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    fitToScreen();
}

void DockWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    const QColor purple(0xAF, 0x52, 0xDE); // the system purple
    gradient.setColorAt(0.0, purple);
    // The purple fades to black over the first third of the diagonal; the rest stays black.
    gradient.setColorAt(1.0 / 3.0, Qt::black);
    gradient.setColorAt(1.0, Qt::black);
    painter.fillRect(rect(), gradient);
}
