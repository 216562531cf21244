#include "WorkerThreads.h"

#include <atomic>
#include <exception>
#include <thread>
#include <vector>

namespace {

std::atomic<WorkerThreads::StartHook> startHook{nullptr};

} // namespace

void WorkerThreads::setStartHook(StartHook hook) {
    startHook = hook;
}

void WorkerThreads::runBeside(std::size_t count, const std::function<void(std::size_t)>& work,
                              const std::function<void()>& here) {
    // Slot `count` is here's. Nothing escapes a run, so nothing throws between the first start and
    // the joins.
    std::vector<std::exception_ptr> failures(count + 1);
    const auto run = [&](std::size_t i) noexcept {
        try {
            if (i < count)
                work(i);
            else
                here();
        } catch (...) {
            failures[i] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(count); // no reallocation once threads run
    std::size_t started = 0;
    try {
        for (; started < count; ++started) {
            if (const StartHook hook = startHook)
                hook();
            threads.emplace_back(run, started);
        }
    } catch (...) {
        // No thread more: the rest are worked here (std::system_error, or no memory for its state).
    }
    for (std::size_t i = started; i < count; ++i)
        run(i);
    run(count);
    for (std::thread& thread : threads)
        thread.join();
    if (failures[count])
        std::rethrow_exception(failures[count]);
    for (std::size_t i = 0; i < count; ++i) {
        if (failures[i])
            std::rethrow_exception(failures[i]);
    }
}
