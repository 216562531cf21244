#pragma once

#include "WorkerThreads.h"

#include <pthread.h>

#include <atomic>
#include <cstddef>

// While one stands, starting a thread fails for real from the `from`th start on (1: every one):
// the process's default thread stack is made larger than the machine's memory, so pthread_create
// refuses it with EAGAIN as at a limit on threads. A limit on processes (RLIMIT_NPROC) would not
// do: root, as the suites run in CI, is not held to it. The converters' starts are counted as
// they come, so that a later one fails after earlier ones have started.
class FailingThreadStarts {
public:
    explicit FailingThreadStarts(int from) {
        pthread_getattr_default_np(&m_saved);
        remaining = from;
        if (from <= 1)
            failFromNow();
        else
            WorkerThreads::setStartHook([] {
                if (--remaining == 0)
                    failFromNow();
            });
    }
    ~FailingThreadStarts() {
        WorkerThreads::setStartHook(nullptr);
        pthread_setattr_default_np(&m_saved);
        pthread_attr_destroy(&m_saved);
    }
    FailingThreadStarts(const FailingThreadStarts&) = delete;
    FailingThreadStarts& operator=(const FailingThreadStarts&) = delete;

private:
    static void failFromNow() {
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        pthread_attr_setstacksize(&huge, std::size_t(1) << 46);
        pthread_setattr_default_np(&huge);
        pthread_attr_destroy(&huge);
    }
    static inline std::atomic<int> remaining{0};
    pthread_attr_t m_saved;
};
