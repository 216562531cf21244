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

// Where the pointer is, and the X11 window it is over: the root's child under it, 0 over none of
// them (or with no X11 display).
struct PointerSample {
    QPoint position;
    unsigned long window = 0;
    bool operator==(const PointerSample&) const = default;
};

// Follows the pointer for its subscribers. X11 tells a client nothing of pointer motion over other
// clients' windows, so the global monitor polls the pointer, and only while someone subscribes; the
// local monitor forwards the moves and drags that reach this application's own windows. A poll
// reports a new position and also a new window under a pointer that stands still: Xwayland's
// pointer stops where it left its last X11 window.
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

    // Reads the pointer anew.
    static PointerSample samplePointer();

    bool isMonitoring() const { return globalEventMonitor != nullptr || localEventMonitor != nullptr; }
    std::size_t subscriberCount() const { return subscribers.size(); }

private:
    MouseTrackingManager() = default;
    void poll();
    void deliver(const MouseEvent& event);

    QTimer* globalEventMonitor = nullptr;
    QObject* localEventMonitor = nullptr;
    std::vector<Subscriber> subscribers;
    PointerSample lastPolled;
};

} // namespace Sparvel
