#pragma once

#include "Tapwire/Export.h"
#include "Tapwire/KeyEvent.h"

#include <QString>

#include <cstdint>
#include <functional>

namespace Tapwire {

// The system keyboard for recorders of system-wide hot keys: a watcher of every key and a
// registrar of hot keys. Both run on a keyboard engine of their own, so pausing the application's
// hotkeys does not touch them. Used on the main thread; events and handlers arrive there.
class TAPWIRE_EXPORT KeyWatcher {
public:
    using Handler = std::function<void(const KeyEvent& event)>;

    // Key-down, key-up and flags-changed events in virtual key codes and flag bits (the fn
    // stand-in arrives as the fn flag), from now until the watcher goes.
    explicit KeyWatcher(Handler handler);
    ~KeyWatcher();
    KeyWatcher(const KeyWatcher&) = delete;
    KeyWatcher& operator=(const KeyWatcher&) = delete;

    // False when the keyboard cannot be watched here.
    bool isWatching() const { return m_watching; }

private:
    int m_id;
    bool m_watching;
};

namespace HotKeyRegistrar {

enum class Status {
    registered,
    taken,       // another client holds the combination
    unavailable, // no keyboard engine here, or a key no keyboard has
};

// Grabs the combination system-wide: pressing it runs `handler` and reaches no window. The id
// names the registration for unregisterHotKey().
TAPWIRE_EXPORT Status registerHotKey(std::int64_t keyCode, CGEventFlags modifiers, std::function<void()> handler,
                                     QString* id);
TAPWIRE_EXPORT void unregisterHotKey(const QString& id);

} // namespace HotKeyRegistrar
} // namespace Tapwire
