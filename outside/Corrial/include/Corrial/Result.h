#pragma once

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>
#include <utility>
#include <variant>

namespace Corrial {

// Either a value or the error that took its place, as completion callbacks receive it.
template <typename T> class Result {
public:
    static Result success(T value) { return Result(std::in_place_index<0>, std::move(value)); }
    static Result failure(std::exception_ptr error) { return Result(std::in_place_index<1>, std::move(error)); }

    bool isSuccess() const { return m_state.index() == 0; }
    // The value, or the error rethrown.
    const T& get() const {
        if (!isSuccess())
            std::rethrow_exception(std::get<1>(m_state));
        return std::get<0>(m_state);
    }
    std::exception_ptr error() const { return isSuccess() ? nullptr : std::get<1>(m_state); }

private:
    template <std::size_t I, typename V>
    Result(std::in_place_index_t<I> index, V&& v) : m_state(index, std::forward<V>(v)) {}
    std::variant<T, std::exception_ptr> m_state;
};

namespace detail {
template <typename T, typename R, typename Map>
QCoro::Task<void> deliver(QCoro::Task<T> task, Map map, std::function<void(Result<R>)> completion) {
    std::optional<Result<R>> result;
    try {
        result = Result<R>::success(map(co_await task));
    } catch (...) {
        result = Result<R>::failure(std::current_exception());
    }
    completion(std::move(*result));
}
} // namespace detail

// Hands the outcome of a running task to a completion callback. A task that has already finished
// (one that failed before its first wait) calls back at once, before this returns.
template <typename T, typename R = T, typename Map = std::identity>
void deliver(QCoro::Task<T> task, std::function<void(Result<R>)> completion, Map map = {}) {
    detail::deliver<T, R, Map>(std::move(task), std::move(map), std::move(completion));
}

} // namespace Corrial
