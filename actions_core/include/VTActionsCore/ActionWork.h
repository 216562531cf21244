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

namespace vtactions_detail {
template <typename T> struct Carried {
    std::optional<T> value;
    std::exception_ptr error;
};

template <typename T> QCoro::Task<T> unwrap(QFuture<Carried<T>> future) {
    Carried<T> carried = co_await future;
    if (carried.error)
        std::rethrow_exception(carried.error);
    co_return std::move(*carried.value);
}
} // namespace vtactions_detail

// Runs an action's file work on our workers' pool and resumes the awaiting coroutine on its own
// thread with the result or the exception (QtConcurrent would wrap a foreign exception).
// Make the task in a statement of its own, then await it (GCC 12 mishandles lambda temporaries
// inside co_await expressions).
template <typename F, typename T = std::invoke_result_t<F>> QCoro::Task<T> actionWork(F work) {
    return vtactions_detail::unwrap<T>(QtConcurrent::run(workers(), [work = std::move(work)]() mutable {
        vtactions_detail::Carried<T> carried;
        try {
            carried.value.emplace(work());
        } catch (...) {
            carried.error = std::current_exception();
        }
        return carried;
    }));
}
