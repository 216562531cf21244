/*
 * Works out the process's age by reading its start tick from /proc and taking it from the time
 * since boot. Each failed read or parse gives nothing instead of a guessed time.
 */
#include "shell/LaunchClock.h"

#include <QFile>
#include <QList>

#include <ctime>
#include <unistd.h>

namespace LaunchClock {

std::optional<long long> startTicks(const QByteArray& statLine) {
    const qsizetype nameEnd = statLine.lastIndexOf(')');
    if (nameEnd < 0)
        return std::nullopt;
    // After the name: state (field 3) onwards; the start time is field 22.
    const QList<QByteArray> fields = statLine.mid(nameEnd + 1).trimmed().split(' ');
    // The first piece is field 3, so field 22 is at index 19 and at least 20 pieces are needed.
    constexpr qsizetype startField = 22 - 3;
    if (fields.size() <= startField)
        return std::nullopt;
    bool ok = false;
    const long long ticks = fields[startField].toLongLong(&ok);
    if (!ok || ticks < 0)
        return std::nullopt;
    return ticks;
}

std::optional<std::chrono::milliseconds> sinceProcessStart() {
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const std::optional<long long> ticks = startTicks(stat.readAll());
    const long perSecond = sysconf(_SC_CLK_TCK);
    timespec now{};
    // CLOCK_BOOTTIME counts time spent suspended, as the kernel's start time does.
    if (!ticks || perSecond <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return std::nullopt;
    using namespace std::chrono;
    const auto sinceBoot = seconds(now.tv_sec) + nanoseconds(now.tv_nsec);
    // At 100 ticks a second, tick 500 ends at 5.01 s; at 5.30 s since boot the age is 290 ms.
    const nanoseconds started((*ticks + 1) * 1'000'000'000LL / perSecond);
    // Within the starting tick the difference is negative and becomes 0.
    return std::max(milliseconds(0), duration_cast<milliseconds>(sinceBoot - started));
}

} // namespace LaunchClock
