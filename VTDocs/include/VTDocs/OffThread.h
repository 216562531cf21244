#pragma once

#include "platform/Workers.h"

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace vtdocs_detail {
template <typename T> struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
};
struct VoidOutcome {
    std::exception_ptr error;
};
} // namespace vtdocs_detail

namespace vtdocs_detail {
template <typename T> QCoro::Task<T> awaitOutcome(QFuture<Outcome<T>> future) {
    Outcome<T> outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return std::move(*outcome.value);
}

inline QCoro::Task<void> awaitVoidOutcome(QFuture<VoidOutcome> future) {
    VoidOutcome outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
}
} // namespace vtdocs_detail

// Runs blocking work on the shared thread pool; the task resumes its awaiter on the awaiter's own
// thread (which needs an event loop) with the work's result or its exception.
// GCC 12 can destroy a lambda temporary twice when it is built inside a co_await expression, so
// callers make the task in a statement of its own and await it after.
template <typename F, typename T = std::invoke_result_t<F>>
requires(!std::is_void_v<T>) QCoro::Task<T> offThread(F work) {
    return vtdocs_detail::awaitOutcome<T>(QtConcurrent::run(workers(), [work = std::move(work)]() mutable {
        vtdocs_detail::Outcome<T> outcome;
        try {
            outcome.value.emplace(work());
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    }));
}

template <typename F>
requires std::is_void_v<std::invoke_result_t<F>> QCoro::Task<void> offThreadVoid(F work) {
    return vtdocs_detail::awaitVoidOutcome(QtConcurrent::run(workers(), [work = std::move(work)]() mutable {
        vtdocs_detail::VoidOutcome outcome;
        try {
            work();
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    }));
}
