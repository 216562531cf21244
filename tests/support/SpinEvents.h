#pragma once

// Turning the event loop by hand, for tests whose objects work through timers and queued calls.
// Every other wait is testsupport::waitUntil (RunTask.h). Three suites still spin here: their
// windows go by deleteLater() from inside an event loop, which processEvents() at the test's level
// carries out and waitUntil()'s nested loop does not.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <chrono>

namespace testsupport {

// Processes events until done or the limit; returns done().
template <typename Predicate>
bool spinUntil(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limit.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// Processes events for the whole duration.
inline void spin(std::chrono::milliseconds duration) {
    spinUntil([] { return false; }, duration);
}

} // namespace testsupport
