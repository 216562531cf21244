/*
 * Matches keyboard events from one replaceable source against a list of triggers and decides
 * whether an event passes or is swallowed. start() launches a tap thread that makes, opens and
 * runs the source; its events go to handleEvent(), which updates the pressed keys under m_mutex
 * and queues handlers to the application's thread. Changes to triggers or pressed keys are pushed
 * back to the source as grabs. m_threadMutex guards the start and stop handshake and is not held
 * together with m_mutex. The shared engine reads the chosen keyboard source each time its factory
 * runs.
 */
#include "Hotkeys.h"

#include "Tapwire/Engine.h"

#include "EvdevKeySource.h"
#include "Log.h"
#include "PortalKeySource.h"
#include "SwayKeySource.h"
#include "X11KeySource.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace Tapwire {

KeyEventSource::~KeyEventSource() = default;

// The answer of a source that does not override this: it cannot tell.
std::optional<bool> KeyEventSource::probeTaken(const KeyGrab&, std::chrono::milliseconds) {
    return std::nullopt;
}

namespace {

CGEventFlags currentModifierFlags() {
    // Qt can be asked for modifiers only when a GUI application exists; a core application or none
    // counts as no modifier held.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return 0;
    const Qt::KeyboardModifiers modifiers = QGuiApplication::queryKeyboardModifiers();
    CGEventFlags flags = 0;
    if (modifiers & Qt::ShiftModifier)
        flags |= EventFlags::shift;
    if (modifiers & Qt::ControlModifier)
        flags |= EventFlags::control;
    if (modifiers & Qt::AltModifier)
        flags |= EventFlags::alternate;
    if (modifiers & Qt::MetaModifier)
        flags |= EventFlags::command;
    return flags;
}

} // namespace

namespace {
std::mutex fnStandInMutex;
QString& fnStandInName() {
    static QString name;
    return name;
}
} // namespace

void setFnStandInKey(const QString& keysymName) {
    std::lock_guard lock(fnStandInMutex);
    fnStandInName() = keysymName;
}

QString fnStandInKey() {
    std::lock_guard lock(fnStandInMutex);
    return fnStandInName();
}

namespace {
// Atomic because it is set by callers and read by the shared engine's factory on the tap thread. A
// change takes effect when the next source is made, for example through restartKeyboard().
std::atomic<KeyboardSource> chosenSource{KeyboardSource::x11};
} // namespace

void setKeyboardSource(KeyboardSource source) {
    chosenSource = source;
}

KeyboardSource keyboardSource() {
    return chosenSource.load();
}

bool desktopPortalOffersShortcuts() {
    return PortalKeySource::offeredOn(qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
}

bool desktopEntryInstalled(const QString& applicationId) {
    return PortalKeySource::desktopEntryFound(applicationId);
}

namespace {
std::mutex applicationIdMutex;
QString& applicationIdValue() {
    static QString id;
    return id;
}
} // namespace

void setPortalApplicationId(const QString& id) {
    std::lock_guard lock(applicationIdMutex);
    applicationIdValue() = id;
}

QString portalApplicationId() {
    std::lock_guard lock(applicationIdMutex);
    return applicationIdValue();
}

void restartKeyboard() {
    Hotkeys& engine = Hotkeys::shared();
    if (!engine.isInitialized())
        return;
    // Remembered because start() clears the pause; without putting it back, a restart would wake
    // hotkeys that were paused.
    const bool paused = engine.isPaused();
    engine.stop();
    engine.start();
    if (paused)
        engine.pause();
}

KeyboardDeviceAccess keyboardDeviceAccess() {
    const EvdevKeySource::Access access = EvdevKeySource::access();
    return KeyboardDeviceAccess{access.readableKeyboards, access.unreadableDevices};
}

void shutdown() {
    Hotkeys::shared().stop();
}

QFuture<KeyboardSourceOutcome> keyboardSourceOutcome() {
    return Hotkeys::shared().sourceOutcome();
}

Hotkeys& Hotkeys::shared() {
    // The factory runs on the tap thread at the first start and again at each attempt to
    // reconnect, so the order of choices below is gone through afresh every time. A running sway
    // wins over the chosen source.
    static Hotkeys engine([]() -> std::unique_ptr<KeyEventSource> {
        // sway shows no client the keys held elsewhere, but binds keys for us over its IPC socket.
        if (SwayKeySource::available())
            return std::make_unique<SwayKeySource>(SwayKeySource::Options::configured());
        // Plasma on Wayland and GNOME 48 bind shortcuts for us through the desktop portal.
        if (keyboardSource() == KeyboardSource::desktopPortal)
            return std::make_unique<PortalKeySource>(PortalKeySource::Options::configured());
        if (keyboardSource() == KeyboardSource::keyboardDevices) {
            if (EvdevKeySource::access().readableKeyboards > 0)
                return std::make_unique<EvdevKeySource>(EvdevKeySource::Options::configured());
            Log::line(
                QStringLiteral("⚠️ Tapwire: no keyboard device can be read by this user (the input group can); "
                               "keys are read from the X server instead"));
        }
        // Reached for the X11 choice and as the fallback when no keyboard device is readable.
        return std::make_unique<X11KeySource>(X11KeySource::Options::configured());
    });
    return engine;
}

Hotkeys::Hotkeys(SourceFactory sourceFactory) : m_sourceFactory(std::move(sourceFactory)) {
    m_previousFlags = currentModifierFlags() & EventFlags::matchingMask;
    // The promise is started here and its future kept, so callers can ask for the outcome before
    // the engine has been started.
    m_outcome.start();
    m_outcomeFuture = m_outcome.future();
}

Hotkeys::~Hotkeys() {
    stop();
}

QString Hotkeys::registerHotkey(const QString& keyCombo, const std::optional<QString>& id, Handler downHandler,
                                Handler upHandler, bool passThrough) {
    const QString entryId = id.value_or(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    const std::optional<HotkeyTrigger> trigger = parseTrigger(keyCombo);
    // An invalid string changes nothing in the registry: an entry already under this id keeps its
    // old trigger. The returned id does not prove that an entry exists; hasTrigger() does.
    if (!trigger) {
        Log::line(QStringLiteral("Invalid trigger string: ") + keyCombo);
        return entryId;
    }
    return registerTrigger(*trigger, entryId, std::move(downHandler), std::move(upHandler), passThrough);
}

QString Hotkeys::registerTrigger(const HotkeyTrigger& trigger, const std::optional<QString>& id, Handler downHandler,
                                 Handler upHandler, bool passThrough) {
    const QString entryId = id.value_or(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    std::lock_guard lock(m_mutex);
    // A replaced entry moves to the end of the list. That matters, because the first of several
    // entries with the same combination takes the press.
    std::erase_if(triggers, [&](const Entry& entry) { return entry.id == entryId; });
    triggers.push_back(Entry{entryId, trigger, std::move(downHandler), std::move(upHandler), passThrough});
    pushGrabsLocked();
    return entryId;
}

void Hotkeys::unregister(const QString& id) {
    std::lock_guard lock(m_mutex);
    std::erase_if(triggers, [&](const Entry& entry) { return entry.id == id; });
    pushGrabsLocked();
}

std::optional<bool> Hotkeys::isTakenElsewhere(const HotkeyTrigger& trigger) {
    std::shared_ptr<KeyEventSource> source;
    {
        // Only the pointer is copied under the lock. The probe may take up to 500 ms, and holding
        // m_mutex that long would stall handleEvent(). The shared pointer keeps the source alive
        // if the tap thread drops it meanwhile.
        std::lock_guard lock(m_mutex);
        source = eventTap;
    }
    if (!source)
        return std::nullopt;
    return source->probeTaken(KeyGrab{trigger.keyCode, trigger.modifiers, trigger.isModifierOnly}, probeTimeout);
}

std::optional<bool> Hotkeys::isTakenElsewhere(const QString& keyCombo) {
    const std::optional<HotkeyTrigger> trigger = parseTrigger(keyCombo);
    if (!trigger || (!trigger->isModifierOnly && trigger->keyCode < 0))
        return std::nullopt; // a key no keyboard has cannot be held by anyone
    return isTakenElsewhere(*trigger);
}

void Hotkeys::setObserver(Observer observer) {
    std::lock_guard lock(m_mutex);
    m_observer = std::move(observer);
}

bool Hotkeys::rebind(const QString& id, const QString& keyCombo) {
    std::lock_guard lock(m_mutex);
    auto it = std::find_if(triggers.begin(), triggers.end(), [&](const Entry& entry) { return entry.id == id; });
    if (it == triggers.end())
        return false;
    const std::optional<HotkeyTrigger> trigger = parseTrigger(keyCombo);
    if (!trigger)
        return false;
    // Only the trigger changes; id, handlers, pass-through and place in the list stay. A key held
    // during the change still reaches this entry's up handler, since the release is looked up by
    // id.
    it->trigger = *trigger;
    pushGrabsLocked();
    return true;
}

bool Hotkeys::hasTrigger(const QString& id) const {
    std::lock_guard lock(m_mutex);
    return std::any_of(triggers.begin(), triggers.end(), [&](const Entry& entry) { return entry.id == id; });
}

bool Hotkeys::start() {
    m_isPaused = false;
    // The source is already live, so starting again only ends a pause.
    if (m_isInitialized) {
        std::lock_guard lock(m_mutex);
        if (eventTap)
            eventTap->setEnabled(true);
        return true;
    }
    std::unique_lock lock(m_threadMutex);
    if (!m_threadRunning) {
        // A thread that ended by itself must be joined before m_thread is assigned, since
        // assigning to a joinable std::thread terminates the program. Joining under m_threadMutex
        // cannot deadlock: the thread no longer takes that mutex once it has cleared
        // m_threadRunning.
        if (m_thread.joinable())
            m_thread.join();
        m_threadRunning = true;
        m_startSignalled = false;
        m_startResult = false;
        m_stopping = false;
        m_thread = std::thread(&Hotkeys::tapThread, this);
    }
    // Waiting releases the mutex, which the tap thread needs to signal. After a timeout this
    // returns false while the thread goes on trying, and a later start() waits for that same
    // attempt.
    m_threadCondition.wait_for(lock, startTimeout, [this] { return m_startSignalled; });
    return m_startSignalled && m_startResult;
}

void Hotkeys::pause() {
    // Set before the lock is taken, so handleEvent() ignores new events at once, even while
    // m_mutex is busy. With no source yet, installSource() reads the flag later.
    m_isPaused = true;
    std::lock_guard lock(m_mutex);
    if (eventTap)
        eventTap->setEnabled(false);
}

void Hotkeys::resume() {
    m_isPaused = false;
    std::lock_guard lock(m_mutex);
    // Before the source is live it is left alone; becameLive in tapThread() enables it according
    // to m_isPaused.
    if (eventTap && m_isInitialized)
        eventTap->setEnabled(true);
}

void Hotkeys::stop() {
    {
        std::lock_guard threadLock(m_threadMutex);
        // Set under the mutex so that a reconnect wait cannot miss it between testing its
        // condition and going to sleep.
        m_stopping = true;
    }
    m_threadCondition.notify_all();
    {
        std::lock_guard lock(m_mutex);
        // The tap thread looks at m_stopping only between runs, so a source inside run() has to be
        // closed to end it.
        if (eventTap)
            eventTap->close();
    }
    // Joined with no mutex held, because the ending thread takes both m_mutex and m_threadMutex in
    // its finish step.
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard threadLock(m_threadMutex);
    m_threadRunning = false;
    m_isInitialized = false;
}

void Hotkeys::settle(bool live, const QString& failure) {
    std::lock_guard lock(m_outcomeMutex);
    // The promise takes one result only. Later starts and reconnects leave the first outcome
    // standing.
    if (m_outcomeSettled)
        return;
    m_outcomeSettled = true;
    m_outcome.addResult(KeyboardSourceOutcome{live, failure});
    m_outcome.finish();
}

void Hotkeys::signalStart(bool result) {
    {
        std::lock_guard lock(m_threadMutex);
        m_startSignalled = true;
        m_startResult = result;
    }
    m_threadCondition.notify_all();
}

bool Hotkeys::openSource(const std::shared_ptr<KeyEventSource>& source, QString* failure) {
    if (!source) {
        *failure = QStringLiteral("no keyboard source on this platform");
        return false;
    }
    return source->open(failure);
}

void Hotkeys::installSource(const std::shared_ptr<KeyEventSource>& source) {
    std::lock_guard lock(m_mutex);
    eventTap = source;
    // A new source knows neither the pause nor the grabs, so both are handed over here, on the
    // first start and after each reconnect.
    source->setEnabled(!m_isPaused);
    pushGrabsLocked();
}

void Hotkeys::tapThread() {
    bool live = false;
    // Ends the thread; a start still waiting learns that the tap did not come up.
    const auto finish = [this, &live] {
        {
            std::lock_guard lock(m_mutex);
            eventTap.reset();
        }
        {
            std::lock_guard lock(m_threadMutex);
            m_threadRunning = false; // a later start tries again
            // Without this a start() waiting for a source that failed or was stopped early would
            // sit out its whole timeout. Once live, the earlier success is left as it is.
            if (!live) {
                m_startSignalled = true;
                m_startResult = false;
            }
        }
        m_threadCondition.notify_all();
    };
    const auto reportFailure = [this](const QString& failure) {
        settle(false, failure.isEmpty() ? QStringLiteral("the keyboard source did not start") : failure);
        Log::line(QStringLiteral("Failed to create event tap. Make sure accessibility permissions are granted."));
        if (!failure.isEmpty())
            Log::line(QStringLiteral("⚠️ Tapwire: ") + failure);
    };

    std::shared_ptr<KeyEventSource> source = m_sourceFactory();
    QString failure;
    if (!openSource(source, &failure)) {
        finish();
        reportFailure(failure);
        return;
    }
    installSource(source);

    // True lets the event through, false swallows it.
    const KeyEventSource::Deliver deliver = [this](const KeyEvent& event) {
        return handleEvent(event.type, event).has_value();
    };
    const auto becameLive = [this, &live, &source] {
        // live stays true across reconnects, so the steps below run once per thread.
        if (live)
            return;
        live = true;
        // Set before m_isPaused is read below: a resume() that comes earlier is seen there, and
        // one that comes later finds the engine initialised and enables the source itself.
        m_isInitialized = true;
        settle(true, {});
        {
            // A resume while the tap was coming up found it not yet initialised and left it alone.
            std::lock_guard lock(m_mutex);
            source->setEnabled(!m_isPaused);
        }
        signalStart(true);
    };
    while (source) {
        {
            std::lock_guard lock(m_threadMutex);
            if (m_stopping)
                break;
        }
        failure.clear();
        // Blocks for as long as the source delivers events. A closed source is a wanted end; any
        // other end is a failure.
        if (source->run(deliver, becameLive, &failure) == KeyEventSource::RunEnd::closed)
            break;
        // A source that never became live is not retried here; the thread ends and a later start()
        // begins anew.
        if (!live) {
            finish();
            reportFailure(failure);
            return;
        }

        // The source went dead: keys held now will never be seen released, so forget them, and
        // reconnect rather than leave the hotkeys silent for the rest of the run.
        Log::line(QStringLiteral("⚠️ Tapwire: the keyboard source stopped (%1); restarting it").arg(failure));
        {
            std::lock_guard lock(m_mutex);
            eventTap.reset();
            pressedKeys.clear();
            pressedModifiers.clear();
            m_pressedBy.clear();
        }
        // Left empty while waiting, so that a stop during the delay leaves the inner loop and also
        // ends the outer one.
        source.reset();
        auto delay = restartDelay;
        bool reported = false;
        for (;;) {
            {
                std::unique_lock lock(m_threadMutex);
                if (m_threadCondition.wait_for(lock, delay, [this] { return m_stopping; }))
                    break;
            }
            std::shared_ptr<KeyEventSource> next = m_sourceFactory();
            QString why;
            if (openSource(next, &why)) {
                installSource(next);
                source = next;
                Log::line(QStringLiteral("✅ Tapwire: the keyboard source is back"));
                break;
            }
            // Only the first failed attempt of an outage is logged; the waits before attempts run
            // 1, 2, 4, 8 and then 10 seconds.
            if (!reported)
                Log::line(QStringLiteral("⚠️ Tapwire: cannot restart the keyboard source yet (%1)").arg(why));
            reported = true;
            delay = std::min(delay * 2, maximumRestartDelay);
        }
    }
    finish();
}

void Hotkeys::schedule(const Handler& handler) {
    if (!handler)
        return;
    // Queued rather than called, because the caller holds m_mutex, which is not recursive: a
    // handler that calls rebind() directly would deadlock. Without an application object the
    // handler is dropped.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, handler, Qt::QueuedConnection);
}

std::optional<KeyEvent> Hotkeys::handleEvent(EventType type, const KeyEvent& event) {
    // Events that arrive while paused or not yet live pass through and leave the pressed keys
    // untouched.
    if (!m_isInitialized || m_isPaused)
        return event;
    // Flags outside the matching mask are dropped, so they cannot keep a combination from
    // matching.
    const CGEventFlags masked = event.flags & EventFlags::matchingMask;
    std::lock_guard lock(m_mutex);
    if (m_observer)
        schedule([observer = m_observer, event] { observer(event); });
    bool swallow = false;
    switch (type) {
    case EventType::keyDown:
    case EventType::keyUp:
        swallow = handleKeyLocked(event, masked);
        break;
    case EventType::flagsChanged:
        swallow = handleFlagsLocked(event, masked);
        break;
    default:
        break;
    }
    if (swallow)
        return std::nullopt;
    return event;
}

bool Hotkeys::handleKeyLocked(const KeyEvent& event, CGEventFlags masked) {
    if (triggers.empty())
        return false;
    const std::int64_t keyCode = event.keyCode;

    if (event.type == EventType::keyUp) {
        // A pressed key is released whatever modifiers are still held; otherwise a modifier let go
        // first would leave the key pressed and its next press would fire nothing.
        if (!pressedKeys.contains(keyCode))
            return false;
        // The id of the entry that took the press, which may have been rebound or removed since.
        // If it is gone, the release passes and no handler runs.
        const QString presser = m_pressedBy[keyCode];
        pressedKeys.erase(keyCode);
        m_pressedBy.erase(keyCode);
        pushGrabsLocked();
        auto it =
            std::find_if(triggers.begin(), triggers.end(), [&](const Entry& entry) { return entry.id == presser; });
        if (it == triggers.end())
            return false;
        schedule(it->upHandler);
        // The release follows the pass-through setting of its entry, as the press did, so other
        // programs do not get a lone release of a swallowed key.
        return !it->passThrough;
    }

    bool swallow = false;
    for (const Entry& entry : triggers) {
        // Modifiers must match exactly: one more modifier held, within the mask, and the
        // combination does not fire.
        if (entry.trigger.isModifierOnly || entry.trigger.keyCode != keyCode || entry.trigger.modifiers != masked)
            continue;
        // The first matching entry marks the key as pressed, so a second entry with the same
        // combination is skipped here. Repeats of a held key fire nothing either.
        if (pressedKeys.contains(keyCode) || event.autorepeat == 1)
            continue;
        pressedKeys.insert(keyCode);
        m_pressedBy[keyCode] = entry.id;
        schedule(entry.downHandler);
        if (!entry.passThrough)
            swallow = true;
    }
    pushGrabsLocked();
    return swallow;
}

bool Hotkeys::handleFlagsLocked(const KeyEvent& event, CGEventFlags masked) {
    const std::int64_t keyCode = event.keyCode;
    const bool fnNow = event.flags & EventFlags::secondaryFn;
    const bool fnBefore = m_previousFlags & EventFlags::secondaryFn;
    // The Fn state is derived from the change between two events; the second branch brings the
    // stored state back in line when it has drifted without such a change.
    if (fnNow != fnBefore) {
        m_fnKeyState = fnNow;
    } else if (m_fnKeyState != fnNow) {
        Log::line(QStringLiteral("Fn key state inconsistency detected - updating state"));
        m_fnKeyState = fnNow;
    }
    if (triggers.empty()) {
        m_previousFlags = masked;
        return false;
    }

    bool swallow = false;
    for (const Entry& entry : triggers) {
        if (!entry.trigger.isModifierOnly)
            continue;
        bool handled = false;
        if (entry.trigger.keyCode == keyCode) {
            const CGEventFlags flag = flagOfModifierKey(keyCode);
            if (!flag)
                continue;
            // A modifier event does not say press or release; its flag does. Flag present means
            // down, absent means up. pressedModifiers lets one press fire once, for the first
            // entry on that key.
            if (event.flags & flag) {
                if (pressedModifiers.contains(keyCode))
                    continue;
                pressedModifiers.insert(keyCode);
                schedule(entry.downHandler);
            } else {
                if (!pressedModifiers.contains(keyCode))
                    continue;
                pressedModifiers.erase(keyCode);
                schedule(entry.upHandler);
            }
            handled = true;
        } else if (entry.trigger.keyCode == -1 && (entry.trigger.modifiers & EventFlags::secondaryFn)) {
            // Fn triggers have no key code and no place in pressedModifiers, so they go by the
            // edge alone, and every such entry fires, not just the first.
            if (!fnBefore && fnNow)
                schedule(entry.downHandler);
            else if (fnBefore && !fnNow)
                schedule(entry.upHandler);
            else
                continue;
            handled = true;
        }
        if (handled && !entry.passThrough)
            swallow = true;
    }
    // Stored only after the loop, as the reference for the next event.
    m_previousFlags = masked;
    pushGrabsLocked();
    return swallow;
}

std::vector<KeyGrab> Hotkeys::grabsLocked() const {
    // A press is swallowed when the first entry that would take it does not pass through.
    std::vector<KeyGrab> grabs;
    std::set<std::pair<std::int64_t, CGEventFlags>> decidedKeys;
    std::set<std::int64_t> decidedModifiers;
    bool fnGrab = false;
    for (const Entry& entry : triggers) {
        const HotkeyTrigger& t = entry.trigger;
        if (!t.isModifierOnly) {
            // The first entry for a key and its modifiers decides, even if it passes through: with
            // a passing entry ahead of a swallowing one on the same combination, no grab is made.
            // This mirrors handleKeyLocked().
            if (t.keyCode < 0 || !decidedKeys.insert({t.keyCode, t.modifiers}).second)
                continue;
            // A key already pressed fires nothing when pressed again, so it is left out until its
            // release, under all its modifier combinations.
            if (!entry.passThrough && !pressedKeys.contains(t.keyCode))
                grabs.push_back(KeyGrab{t.keyCode, t.modifiers, false});
        } else if (t.keyCode == -1) {
            // One swallowing Fn entry is enough, wherever it stands, because handleFlagsLocked()
            // runs them all.
            if ((t.modifiers & EventFlags::secondaryFn) && !entry.passThrough)
                fnGrab = true;
        } else if (flagOfModifierKey(t.keyCode) && decidedModifiers.insert(t.keyCode).second) {
            if (!entry.passThrough && !pressedModifiers.contains(t.keyCode))
                grabs.push_back(KeyGrab{t.keyCode, 0, true});
        }
    }
    if (fnGrab)
        grabs.push_back(KeyGrab{-1, EventFlags::secondaryFn, true});
    std::sort(grabs.begin(), grabs.end());
    return grabs;
}

// The caller holds m_mutex. Without a source nothing is lost, since installSource() pushes the
// grabs when one arrives.
void Hotkeys::pushGrabsLocked() {
    if (eventTap)
        eventTap->setGrabs(grabsLocked());
}

std::vector<KeyGrab> Hotkeys::grabs() const {
    std::lock_guard lock(m_mutex);
    return grabsLocked();
}

CGEventFlags Hotkeys::previousFlags() const {
    std::lock_guard lock(m_mutex);
    return m_previousFlags;
}

bool Hotkeys::fnKeyState() const {
    std::lock_guard lock(m_mutex);
    return m_fnKeyState;
}

// The ids come in matching order, so of two entries with the same combination the earlier one
// takes the press.
QStringList Hotkeys::triggerIds() const {
    std::lock_guard lock(m_mutex);
    QStringList ids;
    for (const Entry& entry : triggers)
        ids << entry.id;
    return ids;
}

} // namespace Tapwire
