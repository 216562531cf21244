#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct wl_display;

// A Wayland connection of our own whose events are dispatched on a thread of its own. Listeners
// run on that thread with `mutex` held; any other thread sends requests holding it too, then calls
// flush(). Work a listener queues with later() runs after the mutex is let go (callbacks into
// code that may take locks of its own).
class WaylandEventThread {
public:
    // Null when no compositor answers.
    static std::unique_ptr<WaylandEventThread> connect();
    ~WaylandEventThread();
    WaylandEventThread(const WaylandEventThread&) = delete;
    WaylandEventThread& operator=(const WaylandEventThread&) = delete;

    wl_display* display() const { return m_display; }
    // Starts dispatching; before it, the owner may use roundtrips on its own thread.
    void start();
    // Ends the event thread (the connection stays, for its owner to destroy its objects).
    void stop();
    void flush();                           // with `mutex` held
    void later(std::function<void()> work); // from a listener
    // Whether the compositor handled every request sent so far within `milliseconds`.
    bool sync(int milliseconds);

    std::mutex mutex;

private:
    explicit WaylandEventThread(wl_display* display, int wakeFd);
    void run();
    void wake();

    wl_display* m_display = nullptr;
    int m_wakeFd = -1;
    bool m_stopping = false; // under mutex
    bool m_lost = false;     // under mutex: the connection failed
    std::vector<std::function<void()>> m_later;
    std::condition_variable m_synced;
    unsigned m_syncsDone = 0;
    std::thread m_thread;
};
