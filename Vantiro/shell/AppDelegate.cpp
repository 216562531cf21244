#include "shell/AppDelegate.h"

#include <Sparvel/CursorOverlayWindow.h>

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

AppDelegate::AppDelegate() = default;
AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching() {
    if (makesOverlayWindow)
        overlayWindow = std::make_unique<Sparvel::CursorOverlayWindow>();
    QTimer::singleShot(0, this, [] { closeDockWindows(); });
    QPointer<AppDelegate> self(this);
    QTimer::singleShot(launchCallbackDelay, this, [self] {
        if (self && self->onLaunched)
            self->onLaunched();
    });
}

bool AppDelegate::applicationShouldHandleReopen(bool) {
    if (onDockIconClicked)
        onDockIconClicked();
    return false;
}

void AppDelegate::closeDockWindows() {
    QList<QPointer<QWidget>> matching;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->objectName().isEmpty() && window->objectName().contains(dockWindowMarker))
            matching.append(window);
    }
    for (const QPointer<QWidget>& window : matching) {
        if (window)
            window->close();
    }
}
