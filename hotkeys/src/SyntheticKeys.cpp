#include "Tapwire/SyntheticKeys.h"

#include <deque>
#include <mutex>

namespace Tapwire::SyntheticKeys {
namespace {
struct Expected {
    Event event;
    std::chrono::steady_clock::time_point deadline;
};
std::mutex mutex;
std::deque<Expected> expected;

void dropExpiredLocked(std::chrono::steady_clock::time_point now) {
    while (!expected.empty() && expected.front().deadline < now)
        expected.pop_front();
}
} // namespace

void expect(const std::vector<Event>& events) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex);
    dropExpiredLocked(now);
    for (const Event& event : events)
        expected.push_back({event, now + expiry});
}

bool consume(std::uint8_t keycode, bool pressed) {
    std::lock_guard lock(mutex);
    dropExpiredLocked(std::chrono::steady_clock::now());
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        if (it->event == Event{keycode, pressed}) {
            expected.erase(it);
            return true;
        }
    }
    return false;
}

} // namespace Tapwire::SyntheticKeys
