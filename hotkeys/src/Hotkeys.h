#pragma once

#include "KeyEventSource.h"
#include "Tapwire/Export.h"

#include "Tapwire/Engine.h"

#include <QFuture>
#include <QPromise>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace Tapwire {

// The engine: one system-wide keyboard source, the registry of triggers, and the matching of every
// key event against them. Matching runs on the tap thread; handlers run on the main thread.
class TAPWIRE_EXPORT Hotkeys {
public:
    struct HotkeyTrigger {
        std::int64_t keyCode = -1;
        CGEventFlags modifiers = 0;
        bool isModifierOnly = false;
        bool operator==(const HotkeyTrigger&) const = default;
    };
    using Handler = std::function<void()>;
    using SourceFactory = std::function<std::unique_ptr<KeyEventSource>()>;

    // The engine of the process, over the X11 keyboard.
    static Hotkeys& shared();

    explicit Hotkeys(SourceFactory sourceFactory);
    ~Hotkeys();
    Hotkeys(const Hotkeys&) = delete;
    Hotkeys& operator=(const Hotkeys&) = delete;

    // Parses a key-combination string; nothing when it is invalid.
    static std::optional<HotkeyTrigger> parseTrigger(const QString& keyCombo);
    // The key-combination string of a trigger, for messages.
    static QString describe(std::int64_t keyCode, CGEventFlags modifiers, bool isModifierOnly);

    // Adds (or replaces, under an existing id) a trigger; returns the id also when the string was invalid.
    QString registerHotkey(const QString& keyCombo, const std::optional<QString>& id, Handler downHandler,
                           Handler upHandler, bool passThrough);
    // The same for a parsed trigger.
    QString registerTrigger(const HotkeyTrigger& trigger, const std::optional<QString>& id, Handler downHandler,
                            Handler upHandler, bool passThrough);
    bool rebind(const QString& id, const QString& keyCombo);
    void unregister(const QString& id);
    bool hasTrigger(const QString& id) const;

    // Starts the tap thread on first use and waits for it at most startTimeout; enables it later on.
    bool start();
    void pause();
    void resume();
    void stop();

    // Whether another client holds the combination (tried by the running source with a grab that is
    // let go at once); nothing when there is no source yet or it cannot tell in time.
    std::optional<bool> isTakenElsewhere(const HotkeyTrigger& trigger);
    std::optional<bool> isTakenElsewhere(const QString& keyCombo);
    static constexpr std::chrono::milliseconds probeTimeout{500};

    // Sees every key event the engine is given while it runs, on the main thread.
    using Observer = std::function<void(const KeyEvent& event)>;
    void setObserver(Observer observer);

    // The tap's work for one event: the event to let it through, nothing to swallow it.
    std::optional<KeyEvent> handleEvent(EventType type, const KeyEvent& event);

    bool isInitialized() const { return m_isInitialized.load(); }
    bool isPaused() const { return m_isPaused.load(); }
    CGEventFlags previousFlags() const;
    bool fnKeyState() const;
    QStringList triggerIds() const;
    // The combinations that are swallowed when pressed now.
    std::vector<KeyGrab> grabs() const;
    // The first source's outcome: live, or why it did not come up.
    QFuture<KeyboardSourceOutcome> sourceOutcome() const { return m_outcomeFuture; }

    static constexpr std::chrono::milliseconds startTimeout{1000};
    static constexpr std::chrono::milliseconds restartDelay{1000};
    static constexpr std::chrono::milliseconds maximumRestartDelay{10000};

private:
    struct Entry {
        QString id;
        HotkeyTrigger trigger;
        Handler downHandler;
        Handler upHandler;
        bool passThrough = false;
    };

    void tapThread();
    bool openSource(const std::shared_ptr<KeyEventSource>& source, QString* failure);
    void installSource(const std::shared_ptr<KeyEventSource>& source);
    void signalStart(bool result);
    void settle(bool live, const QString& failure);
    void schedule(const Handler& handler);
    std::vector<KeyGrab> grabsLocked() const;
    void pushGrabsLocked();
    bool handleKeyLocked(const KeyEvent& event, CGEventFlags masked);
    bool handleFlagsLocked(const KeyEvent& event, CGEventFlags masked);

    SourceFactory m_sourceFactory;

    // Shared with the tap thread, under m_mutex.
    mutable std::mutex m_mutex;
    std::set<std::int64_t> pressedKeys;
    std::set<std::int64_t> pressedModifiers;
    std::map<std::int64_t, QString> m_pressedBy; // key code -> id of the entry whose down handler ran
    std::shared_ptr<KeyEventSource> eventTap;
    std::vector<Entry> triggers;
    Observer m_observer;
    CGEventFlags m_previousFlags = 0;
    bool m_fnKeyState = false;

    std::atomic<bool> m_isInitialized{false};
    std::atomic<bool> m_isPaused{false};

    // Tap thread lifecycle.
    std::mutex m_threadMutex;
    std::condition_variable m_threadCondition;
    std::thread m_thread;
    bool m_threadRunning = false;
    bool m_startSignalled = false;
    bool m_startResult = false;
    bool m_stopping = false;

    std::mutex m_outcomeMutex;
    QPromise<KeyboardSourceOutcome> m_outcome;
    QFuture<KeyboardSourceOutcome> m_outcomeFuture;
    bool m_outcomeSettled = false;
};

} // namespace Tapwire
