#include "MouseTrackingManager.h"

#include <QCoreApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QTimer>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>

namespace Sparvel {

namespace {

// Sees this application's pointer moves (drags included) once each, where they reach a window.
class LocalMonitor : public QObject {
public:
    explicit LocalMonitor(std::function<void(const MouseEvent&)> forward) : forward(std::move(forward)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseMove && watched->isWindowType())
            forward(MouseEvent{static_cast<QMouseEvent*>(event)->globalPosition().toPoint()});
        return false;
    }

private:
    std::function<void(const MouseEvent&)> forward;
};

} // namespace

MouseTrackingManager& MouseTrackingManager::shared() {
    static MouseTrackingManager* const instance = new MouseTrackingManager();
    return *instance;
}

void MouseTrackingManager::subscribe(Subscriber subscriber) {
    subscribers.push_back(std::move(subscriber));
    // One pair of monitors at most: a second pair could never be removed again.
    if (!globalEventMonitor) {
        lastPolled = samplePointer();
        globalEventMonitor = new QTimer(this);
        globalEventMonitor->setInterval(pollInterval);
        connect(globalEventMonitor, &QTimer::timeout, this, &MouseTrackingManager::poll);
        globalEventMonitor->start();
    }
    if (!localEventMonitor && QCoreApplication::instance()) {
        localEventMonitor = new LocalMonitor([this](const MouseEvent& event) { deliver(event); });
        localEventMonitor->setParent(this);
        QCoreApplication::instance()->installEventFilter(localEventMonitor);
    }
}

void MouseTrackingManager::stop() {
    subscribers.clear();
    // Remove whichever monitor is installed, so none outlives the tracking. Either may be the caller
    // of the subscriber that stops us, hence deleteLater.
    if (globalEventMonitor) {
        globalEventMonitor->stop();
        globalEventMonitor->deleteLater();
        globalEventMonitor = nullptr;
    }
    if (localEventMonitor) {
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeEventFilter(localEventMonitor);
        localEventMonitor->deleteLater();
        localEventMonitor = nullptr;
    }
}

PointerSample MouseTrackingManager::samplePointer() {
    PointerSample sample{QCursor::pos()};
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return sample;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen)
        return sample;
    xcb_query_pointer_reply_t* reply =
        xcb_query_pointer_reply(connection, xcb_query_pointer(connection, screen->root), nullptr);
    if (reply) {
        sample.window = reply->child;
        std::free(reply);
    }
    return sample;
}

void MouseTrackingManager::poll() {
    const PointerSample sample = samplePointer();
    if (sample == lastPolled)
        return;
    lastPolled = sample;
    deliver(MouseEvent{sample.position});
}

void MouseTrackingManager::deliver(const MouseEvent& event) {
    // A subscriber may stop or subscribe while we call it.
    const std::vector<Subscriber> current = subscribers;
    for (const Subscriber& subscriber : current)
        subscriber(event);
}

} // namespace Sparvel
