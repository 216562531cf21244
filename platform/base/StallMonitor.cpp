#include "platform/StallMonitor.h"

#include "platform/Console.h"

#include <QElapsedTimer>
#include <QTimer>

#include <memory>

namespace {
constexpr int tickMs = 5;
}

void StallMonitor::startIfAsked(QObject* parent) {
    bool ok = false;
    const int threshold = qEnvironmentVariableIntValue("VANTIRO_STALL_MONITOR", &ok);
    if (!ok || threshold <= 0)
        return;
    auto* timer = new QTimer(parent);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(tickMs);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, timer, [clock, threshold] {
        const qint64 late = clock->restart() - tickMs;
        if (late >= threshold)
            Console::line(QStringLiteral("⏱ GUI stall: %1 ms").arg(late));
    });
    timer->start();
    Console::line(QStringLiteral("⏱ GUI stall monitor: reporting stalls of %1 ms or more").arg(threshold));
}
