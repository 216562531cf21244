#pragma once

#include <QWidget>

class NavigationBar;
class QMenuBar;
class QScrollArea;
class QStackedWidget;
class VantiroService;

// The dock window: a fixed 1024 x 640 page chosen by the service's route (loading, onboarding,
// dashboard) over the brand gradient, with the application's menu bar. Made when it is opened
// and destroyed when it closes. On a screen too small for the page (a large scale factor) the
// window keeps to the screen and the page scrolls inside it.
class DockWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize pageSize{1024, 640};
    static inline const QString identifier = QStringLiteral("dock-AppWindow-1");
    // Makes the page a route shows; the dashboard and the onboarding plug in here.
    using PageFactory = std::function<QWidget*(VantiroService&, QWidget* parent)>;

    DockWindow(VantiroService& service, QMenuBar* menuBar, PageFactory dashboardPage, PageFactory onboardingPage);

    // The page now shown: "loading", "onboarding" or "dashboard".
    QString currentPageName() const;
    NavigationBar* navigationBar() const { return m_navigationBar; }
    QScrollArea* pageScroller() const { return m_scroller; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void showRoute();
    // The page's size with the menu bar, or less where the screen has less room.
    void fitToScreen();
    static QWidget* loadingPage(QWidget* parent);

    VantiroService& m_service;
    PageFactory m_dashboardPage;
    PageFactory m_onboardingPage;
    QStackedWidget* m_pages = nullptr;
    QScrollArea* m_scroller = nullptr;
    QWidget* m_menuBar = nullptr;
    NavigationBar* m_navigationBar = nullptr;
    QString m_pageName;
};
