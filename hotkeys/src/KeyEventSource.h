#pragma once

#include "Tapwire/Export.h"
#include "Tapwire/KeyEvent.h"

#include <QString>

#include <atomic>

#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace Tapwire {

// A combination whose key events the source must keep from other applications. `keyCode` -1
// with the fn bit and `modifierOnly` set is the fn key itself.
struct KeyGrab {
    std::int64_t keyCode = -1;
    CGEventFlags modifiers = 0;
    bool modifierOnly = false;
    auto operator<=>(const KeyGrab&) const = default;
};

// The platform's system-wide keyboard: observes every key and swallows the grabbed combinations.
// open() and run() are called on the tap thread; the other operations from any thread.
class TAPWIRE_EXPORT KeyEventSource {
public:
    // Returns true to let the event through, false when it was handled and swallowed.
    using Deliver = std::function<bool(const KeyEvent& event)>;
    enum class RunEnd { closed, lost };

    virtual ~KeyEventSource();

    // Connects; false (with the reason) when the keyboard cannot be watched here.
    virtual bool open(QString* failure) = 0;
    // Calls `live` once events are watched and the grabs are in place, then delivers events until
    // close() (closed) or until the source can deliver no more (lost, with the reason).
    virtual RunEnd run(const Deliver& deliver, const std::function<void()>& live, QString* failure) = 0;
    virtual void close() = 0;
    // A disabled source delivers nothing and swallows nothing.
    virtual void setEnabled(bool enabled) = 0;
    virtual void setGrabs(std::vector<KeyGrab> grabs) = 0;
    // Whether another client holds this combination, tried with a grab that is let go at once;
    // nothing when the source cannot tell within `timeout` (or at all).
    virtual std::optional<bool> probeTaken(const KeyGrab& grab, std::chrono::milliseconds timeout);
};

// A source whose tap thread takes what the other threads ask (enabled, the grabs wanted, close)
// from this shared state once woken.
class TAPWIRE_EXPORT WakingKeySource : public KeyEventSource {
public:
    void close() final {
        m_closing = true;
        wake();
    }
    void setEnabled(bool enabled) final {
        {
            std::lock_guard lock(m_mutex);
            m_enabled = enabled;
        }
        wake();
    }
    void setGrabs(std::vector<KeyGrab> grabs) final {
        {
            std::lock_guard lock(m_mutex);
            m_wanted = std::move(grabs);
        }
        wake();
    }

protected:
    // Any thread: makes the tap thread look at the state again.
    virtual void wake() = 0;

    std::atomic<bool> m_closing{false};
    mutable std::mutex m_mutex;
    std::vector<KeyGrab> m_wanted;
    bool m_enabled = true;
};

} // namespace Tapwire
