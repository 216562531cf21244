#include "shell/DockWindow.h"

#include "common/NavigationBar.h"
#include "session/VantiroService.h"

#include <QLabel>
#include <QLinearGradient>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QStackedWidget>
#include <QVBoxLayout>

DockWindow::DockWindow(VantiroService& service, QMenuBar* menuBar, PageFactory dashboardPage,
                       PageFactory onboardingPage)
    : m_service(service), m_dashboardPage(std::move(dashboardPage)), m_onboardingPage(std::move(onboardingPage)) {
    setObjectName(identifier);
    setWindowTitle(QStringLiteral("Vantiro"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (menuBar) {
        menuBar->setParent(this);
        layout->setMenuBar(menuBar);
    }
    m_pages = new QStackedWidget(this);
    m_pages->setFixedSize(pageSize);
    layout->addWidget(m_pages);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // The top bar lies over every page and stays when the page changes.
    m_navigationBar = new NavigationBar(m_pages);
    m_navigationBar->setButtons(m_service.navButtons());
    connect(&m_service, &VantiroService::navButtonsChanged, m_navigationBar,
            [this] { m_navigationBar->setButtons(m_service.navButtons()); });
    connect(&m_service, &VantiroService::routeChanged, this, &DockWindow::showRoute);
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
    if (name == m_pageName && m_pages->count() > 0)
        return;
    if (name == QLatin1String("onboarding") && m_onboardingPage)
        page = m_onboardingPage(m_service, m_pages);
    else if (name != QLatin1String("loading") && m_dashboardPage)
        page = m_dashboardPage(m_service, m_pages);
    if (!page && name == QLatin1String("loading"))
        page = loadingPage(m_pages);
    if (!page)
        page = new QWidget(m_pages); // no page of that kind is built in yet
    while (m_pages->count() > 0) {
        QWidget* old = m_pages->widget(0);
        m_pages->removeWidget(old);
        old->deleteLater();
    }
    m_pages->addWidget(page);
    m_navigationBar->raise();
    m_pageName = name;
}

void DockWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    const QColor purple(0xAF, 0x52, 0xDE); // the system purple
    gradient.setColorAt(0.0, purple);
    gradient.setColorAt(1.0 / 3.0, Qt::black);
    gradient.setColorAt(1.0, Qt::black);
    painter.fillRect(rect(), gradient);
}
