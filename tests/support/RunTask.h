#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>

namespace testsupport {

struct TaskTimedOut : std::runtime_error {
    TaskTimedOut() : std::runtime_error("task did not finish in time") {}
};

namespace detail {
template <typename T> QCoro::Task<void> drive(QCoro::Task<T>& task, std::optional<T>& result, std::exception_ptr& error,
                                              bool& done, QEventLoop& loop) {
    try {
        result.emplace(co_await task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}

inline QCoro::Task<void> driveVoid(QCoro::Task<void>& task, std::exception_ptr& error, bool& done, QEventLoop& loop) {
    try {
        co_await task;
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}
} // namespace detail

// Runs a task to completion on a local event loop, rethrows what it threw, and gives up after
// the time-out (QCoro's own waitFor hangs when the task throws).
template <typename T> T runTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    QEventLoop loop;
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    auto driver = detail::drive(task, result, error, done, loop);
    if (!done) {
        QTimer::singleShot(timeout, &loop, [&loop] { loop.quit(); });
        loop.exec();
    }
    if (!done)
        throw TaskTimedOut();
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

inline void runTask(QCoro::Task<void> task, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    QEventLoop loop;
    std::exception_ptr error;
    bool done = false;
    auto driver = detail::driveVoid(task, error, done, loop);
    if (!done) {
        QTimer::singleShot(timeout, &loop, [&loop] { loop.quit(); });
        loop.exec();
    }
    if (!done)
        throw TaskTimedOut();
    if (error)
        std::rethrow_exception(error);
}

// Spins the event loop until the condition holds or the time-out passes; returns the condition.
template <typename Pred> bool waitUntil(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    QEventLoop loop;
    QTimer poll;
    bool met = pred();
    if (met)
        return true;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (pred()) {
            met = true;
            loop.quit();
        }
    });
    poll.start(10);
    QTimer::singleShot(timeout, &loop, [&loop] { loop.quit(); });
    loop.exec();
    return met || pred();
}

} // namespace testsupport
