#pragma once

#include "Sparvel/SparvelExport.h"

#include <QObject>
#include <QPoint>

#include <chrono>
#include <functional>
#include <vector>

class QTimer;

namespace Sparvel {

struct MouseEvent {
    QPoint globalPosition;
};

// Follows the pointer for its subscribers. X11 tells a client nothing of pointer motion over other
// clients' windows, so the global monitor polls the pointer, and only while someone subscribes; the
// local monitor forwards the moves and drags that reach this application's own windows.
class SPARVEL_EXPORT MouseTrackingManager : public QObject {
    Q_OBJECT

public:
    using Subscriber = std::function<void(const MouseEvent&)>;

    static constexpr std::chrono::milliseconds pollInterval{16};

    static MouseTrackingManager& shared();

    // Appends the subscriber and installs the monitors if they are not installed yet.
    void subscribe(Subscriber subscriber);
    // Empties the subscriber list and removes the monitors.
    void stop();

    bool isMonitoring() const { return globalEventMonitor != nullptr || localEventMonitor != nullptr; }
    std::size_t subscriberCount() const { return subscribers.size(); }

private:
    MouseTrackingManager() = default;
    void poll();
    void deliver(const MouseEvent& event);

    QTimer* globalEventMonitor = nullptr;
    QObject* localEventMonitor = nullptr;
    std::vector<Subscriber> subscribers;
    QPoint lastPolledPosition;
};

} // namespace Sparvel
