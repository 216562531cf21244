#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// A publisher that keeps no value: subscribers get what is sent after they subscribed,
// synchronously on the sender's thread. A subscription lasts as long as its token.
template <typename T> class PassthroughSubject {
public:
    using Handler = std::function<void(const T&)>;
    using Cancellable = std::shared_ptr<void>;

    [[nodiscard]] Cancellable subscribe(Handler handler) {
        auto entry = std::make_shared<Handler>(std::move(handler));
        std::lock_guard lock(m_mutex);
        m_handlers.push_back(entry);
        return entry;
    }

    void send(const T& value) {
        std::vector<std::shared_ptr<Handler>> live;
        {
            std::lock_guard lock(m_mutex);
            std::erase_if(m_handlers, [](const std::weak_ptr<Handler>& w) { return w.expired(); });
            for (const auto& w : m_handlers) {
                if (auto h = w.lock())
                    live.push_back(std::move(h));
            }
        }
        for (const auto& h : live)
            (*h)(value);
    }

private:
    std::mutex m_mutex;
    std::vector<std::weak_ptr<Handler>> m_handlers;
};
