#pragma once

#include <cstddef>
#include <functional>

// The converters' own threads. A thread may fail to start (a limit on threads or processes, no
// memory for its stack): its work is then done on the calling thread, and no started thread is
// left unjoined, which would end the whole program.
namespace WorkerThreads {

// work(i) for every i in [0, count), each on a thread of its own, while `here` runs on the calling
// thread. An i whose thread cannot start is worked on the calling thread before `here`, so the
// outcome is the one the threads give. Every started thread is joined before this returns or
// throws; then what `here` threw, or else what the lowest i threw, is thrown again.
void runBeside(std::size_t count, const std::function<void(std::size_t)>& work, const std::function<void()>& here);

// Called on the calling thread before each thread is started (nullptr: nothing); tests make a
// start fail with it at the moment they choose.
using StartHook = void (*)();
void setStartHook(StartHook hook);

} // namespace WorkerThreads
