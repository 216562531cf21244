#pragma once

#include <QWidget>

class NavigationBar;
class QMenuBar;
class QStackedWidget;
class VantiroService;

// The dock window: a fixed 1024 x 640 page chosen by the service's route (loading, onboarding,
// dashboard) over the brand gradient, with the application's menu bar. Made when it is opened
// and destroyed when it closes.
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

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showRoute();
    static QWidget* loadingPage(QWidget* parent);

    VantiroService& m_service;
    PageFactory m_dashboardPage;
    PageFactory m_onboardingPage;
    QStackedWidget* m_pages = nullptr;
    NavigationBar* m_navigationBar = nullptr;
    QString m_pageName;
};
