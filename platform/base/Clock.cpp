/*
 * Gives out the process-wide clock and UUID source: the installed one, or a static default while
 * the pointer is null. Installed objects are not owned and must outlive their use.
 */
#include "platform/Clock.h"

#include <atomic>

namespace {
SystemClock systemClock;
std::atomic<Clock*> installedClock{nullptr};
RandomUuidSource randomUuids;
std::atomic<UuidSource*> installedUuids{nullptr};
} // namespace

Clock& Clock::shared() {
    Clock* c = installedClock.load();
    return c ? *c : systemClock;
}

void Clock::setShared(Clock* clock) {
    installedClock.store(clock);
}

UuidSource& UuidSource::shared() {
    UuidSource* s = installedUuids.load();
    return s ? *s : randomUuids;
}

void UuidSource::setShared(UuidSource* source) {
    installedUuids.store(source);
}
