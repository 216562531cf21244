#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace testsupport {

struct TaskTimedOut : std::runtime_error {
    TaskTimedOut() : std::runtime_error("task did not finish in time") {}
};

namespace detail {
// What a driven task left; shared with the driver, which outlives a runTask that gave up, so a
// late completion writes here and not into a returned stack frame.
template <typename T> struct RunState {
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    QEventLoop* loop = nullptr;
};
struct VoidRunState {
    std::exception_ptr error;
    bool done = false;
    QEventLoop* loop = nullptr;
};

template <typename T> QCoro::Task<void> drive(QCoro::Task<T> task, std::shared_ptr<RunState<T>> state) {
    try {
        state->result.emplace(co_await task);
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    if (state->loop)
        state->loop->quit();
}

inline QCoro::Task<void> driveVoid(QCoro::Task<void> task, std::shared_ptr<VoidRunState> state) {
    try {
        co_await task;
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    if (state->loop)
        state->loop->quit();
}

// Runs the loop until the state is done or the time-out; the loop is forgotten afterwards.
template <typename State> void runLoop(State& state, std::chrono::milliseconds timeout) {
    if (state.done)
        return;
    QEventLoop loop;
    state.loop = &loop;
    QTimer::singleShot(timeout, &loop, [&loop] { loop.quit(); });
    loop.exec();
    state.loop = nullptr;
}
} // namespace detail

// Runs a task to completion on a local event loop, rethrows what it threw, and gives up after
// the time-out (QCoro's own waitFor hangs when the task throws).
template <typename T> T runTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto state = std::make_shared<detail::RunState<T>>();
    auto driver = detail::drive(std::move(task), state);
    detail::runLoop(*state, timeout);
    if (!state->done)
        throw TaskTimedOut();
    if (state->error)
        std::rethrow_exception(state->error);
    return std::move(*state->result);
}

inline void runTask(QCoro::Task<void> task, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto state = std::make_shared<detail::VoidRunState>();
    auto driver = detail::driveVoid(std::move(task), state);
    detail::runLoop(*state, timeout);
    if (!state->done)
        throw TaskTimedOut();
    if (state->error)
        std::rethrow_exception(state->error);
}

// Turns the event loop until the condition holds or the time-out passes; returns the condition.
// The condition is polled every 10 ms inside the loop (a dialog that ran a loop of its own would show
// as a deeper level), and between those turns, back at the caller's level, what deleteLater() left is
// deleted: an object a test's click or key closed (deleteLater() inside an event the test sent) goes
// only when control is back at that level, which a nested loop never is.
template <typename Pred> bool waitUntil(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    QDeadlineTimer deadline(timeout);
    for (;;) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (pred())
            return true;
        if (deadline.hasExpired())
            return false;
        QEventLoop turn;
        bool met = false;
        QTimer::singleShot(std::min<std::chrono::milliseconds>(std::chrono::milliseconds(10),
                                                               std::chrono::milliseconds(deadline.remainingTime())),
                           &turn, [&] {
                               met = pred();
                               turn.quit();
                           });
        turn.exec();
        if (met)
            return true;
    }
}

// Waits until `turns` calls queued one after another have run: each runs after everything posted
// before it, so whatever the previous turn queued has had its turn too.
inline bool afterTurns(int turns, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    QObject context; // queued calls die with it when the wait gives up
    int left = turns;
    std::function<void()> step = [&] {
        if (--left > 0)
            QTimer::singleShot(0, &context, step);
    };
    QTimer::singleShot(0, &context, step);
    return waitUntil([&] { return left <= 0; }, limit);
}

// Whether the condition already holds when a timer of `interval` started now fires. Timers of one
// event loop fire in the order of their deadlines however late a loaded machine runs them, so this
// tells "before that deadline" without a wall-clock bound. `then` runs once the timer is started, so
// that a timer it starts with the same interval comes due after this one.
template <typename Pred, typename Then = void (*)()>
bool holdsWhenTimerFires(
    Pred pred, std::chrono::milliseconds interval, Then then = [] {}) {
    QEventLoop loop;
    bool fired = false;
    bool held = false;
    QTimer marker;
    marker.setSingleShot(true);
    marker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&marker, &QTimer::timeout, &loop, [&] {
        fired = true;
        held = pred();
        loop.quit();
    });
    marker.start(interval);
    then();
    loop.exec();
    return fired && held;
}

} // namespace testsupport
