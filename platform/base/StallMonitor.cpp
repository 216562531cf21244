/*
 * Runs a 5 ms timer on the event loop and prints how late a tick comes, since work that blocks the
 * loop also holds back the tick.
 */
#include "platform/StallMonitor.h"

#include "platform/Console.h"

#include <QElapsedTimer>
#include <QTimer>

#include <memory>

namespace {
constexpr int tickMs = 5;

struct MonitorState {
    QElapsedTimer sinceTick;
    QElapsedTimer sinceBeat;
    qint64 beats = 0;
};
} // namespace

void StallMonitor::startIfAsked(QObject* parent) {
    bool ok = false;
    const int threshold = qEnvironmentVariableIntValue("VANTIRO_STALL_MONITOR", &ok);
    // An unset, non-numeric, zero or negative threshold leaves the monitor off, with no timer
    // created.
    if (!ok || threshold <= 0)
        return;
    bool beatOk = false;
    int beatMs = qEnvironmentVariableIntValue("VANTIRO_STALL_HEARTBEAT", &beatOk);
    if (!beatOk || beatMs <= 0)
        beatMs = 0;
    auto* timer = new QTimer(parent);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(tickMs);
    auto state = std::make_shared<MonitorState>();
    state->sinceTick.start();
    state->sinceBeat.start();
    QObject::connect(timer, &QTimer::timeout, timer, [state, threshold, beatMs] {
        // restart() also begins the next measurement, so one stall is counted once: a tick 65 ms
        // after the last gives 60.
        const qint64 late = state->sinceTick.restart() - tickMs;
        if (late >= threshold)
            Console::line(QStringLiteral("⏱ GUI stall: %1 ms").arg(late));
        // Checked only on a tick, so a stall delays the beat and missed beats are not made up.
        if (beatMs > 0 && state->sinceBeat.elapsed() >= beatMs) {
            state->sinceBeat.restart();
            Console::line(QStringLiteral("⏱ GUI heartbeat %1").arg(++state->beats));
        }
    });
    timer->start();
    Console::line(QStringLiteral("⏱ GUI stall monitor: reporting stalls of %1 ms or more").arg(threshold));
}
