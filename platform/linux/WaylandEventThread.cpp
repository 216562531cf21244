#include "linux/WaylandEventThread.h"

#include <wayland-client.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

std::unique_ptr<WaylandEventThread> WaylandEventThread::connect() {
    wl_display* display = wl_display_connect(nullptr);
    if (!display)
        return nullptr;
    const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        wl_display_disconnect(display);
        return nullptr;
    }
    return std::unique_ptr<WaylandEventThread>(new WaylandEventThread(display, wakeFd));
}

WaylandEventThread::WaylandEventThread(wl_display* display, int wakeFd) : m_display(display), m_wakeFd(wakeFd) {}

WaylandEventThread::~WaylandEventThread() {
    stop();
    wl_display_disconnect(m_display);
    ::close(m_wakeFd);
}

void WaylandEventThread::stop() {
    {
        std::lock_guard lock(mutex);
        m_stopping = true;
    }
    wake();
    if (m_thread.joinable())
        m_thread.join();
}

void WaylandEventThread::start() {
    m_thread = std::thread([this] { run(); });
}

void WaylandEventThread::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
}

void WaylandEventThread::flush() {
    wl_display_flush(m_display);
    // Requests that did not fit are sent by the event thread once the socket drains.
    wake();
}

void WaylandEventThread::later(std::function<void()> work) {
    m_later.push_back(std::move(work));
}

void WaylandEventThread::run() {
    for (;;) {
        std::vector<std::function<void()>> work;
        {
            std::unique_lock lock(mutex);
            if (m_stopping || m_lost)
                return;
            while (wl_display_prepare_read(m_display) != 0)
                wl_display_dispatch_pending(m_display);
            wl_display_flush(m_display);
        }
        pollfd fds[2] = {{wl_display_get_fd(m_display), POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready > 0 && (fds[0].revents & (POLLIN | POLLERR | POLLHUP))) {
            if (wl_display_read_events(m_display) != 0) {
                std::lock_guard lock(mutex);
                m_lost = true;
                m_synced.notify_all();
                return;
            }
        } else {
            wl_display_cancel_read(m_display);
        }
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = ::read(m_wakeFd, &count, sizeof count);
        }
        {
            std::lock_guard lock(mutex);
            if (wl_display_dispatch_pending(m_display) < 0) {
                m_lost = true;
                m_synced.notify_all();
            }
            work.swap(m_later);
        }
        m_synced.notify_all();
        for (const auto& item : work)
            item();
    }
}

bool WaylandEventThread::sync(int milliseconds) {
    auto done = std::make_shared<bool>(false);
    std::unique_lock lock(mutex);
    if (m_lost)
        return false;
    wl_callback* callback = wl_display_sync(m_display);
    // The flag outlives a wait that gives up: the callback may still come.
    auto* flag = new std::shared_ptr<bool>(done);
    static const wl_callback_listener listener{[](void* data, wl_callback* cb, std::uint32_t) {
        auto* held = static_cast<std::shared_ptr<bool>*>(data);
        **held = true;
        delete held;
        wl_callback_destroy(cb);
    }};
    wl_callback_add_listener(callback, &listener, flag);
    flush();
    // Woken by the event thread after each dispatch.
    m_synced.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds),
                        [&] { return *done || m_lost; });
    return *done;
}
