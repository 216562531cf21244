#pragma once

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

// Runs blocking work on the shared thread pool and resumes the awaiting coroutine on its own thread
// (which needs an event loop) with the work's result or its exception.
template <typename F, typename T = std::invoke_result_t<F>>
    requires(!std::is_void_v<T>)
QCoro::Task<T> offThread(F work) {
    QFuture<vtdocs_detail::Outcome<T>> future = QtConcurrent::run([work = std::move(work)]() mutable {
        vtdocs_detail::Outcome<T> outcome;
        try {
            outcome.value.emplace(work());
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    vtdocs_detail::Outcome<T> outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return std::move(*outcome.value);
}

template <typename F>
    requires std::is_void_v<std::invoke_result_t<F>>
QCoro::Task<void> offThreadVoid(F work) {
    QFuture<vtdocs_detail::VoidOutcome> future = QtConcurrent::run([work = std::move(work)]() mutable {
        vtdocs_detail::VoidOutcome outcome;
        try {
            work();
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    vtdocs_detail::VoidOutcome outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
}
