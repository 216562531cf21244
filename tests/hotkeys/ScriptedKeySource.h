#pragma once

#include "KeyEventSource.h"

#include <QCoreApplication>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

// A keyboard driven by the test: events are handed to the engine on its tap thread, one at a
// time, and the test learns whether each was let through. The state outlives the sources the
// engine creates from it, so a test can make a source fail, break it, and watch it come back.
class ScriptedKeyboard {
public:
    using KeyEvent = Tapwire::KeyEvent;
    using KeyGrab = Tapwire::KeyGrab;

    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<KeyEvent> queue;
        std::optional<bool> lastResult;
        std::vector<KeyGrab> grabs;
        bool enabled = true;
        int opens = 0;
        int failOpens = 0;                      // the next n opens fail
        std::chrono::milliseconds openDelay{0}; // each open takes this long
        bool holdOpens = false;                 // opens wait until this is cleared
        std::chrono::milliseconds liveDelay{0}; // a source takes this long to come up once opened
        bool lose = false;                      // the running source breaks
        bool running = false;
        bool closed = false;
    };

    class Source : public Tapwire::KeyEventSource {
    public:
        explicit Source(std::shared_ptr<State> state) : m_state(std::move(state)) {}

        bool open(QString* failure) override {
            std::chrono::milliseconds delay;
            {
                std::lock_guard lock(m_state->mutex);
                delay = m_state->openDelay;
            }
            std::this_thread::sleep_for(delay);
            std::unique_lock lock(m_state->mutex);
            m_state->changed.wait(lock, [&] { return !m_state->holdOpens; });
            ++m_state->opens;
            if (m_state->failOpens > 0) {
                --m_state->failOpens;
                *failure = QStringLiteral("scripted failure");
                return false;
            }
            m_state->changed.notify_all();
            return true;
        }

        RunEnd run(const Deliver& deliver, const std::function<void()>& live, QString* failure) override {
            std::chrono::milliseconds delay;
            {
                std::lock_guard lock(m_state->mutex);
                delay = m_state->liveDelay;
            }
            std::this_thread::sleep_for(delay);
            if (live)
                live();
            std::unique_lock lock(m_state->mutex);
            m_state->running = true;
            m_state->changed.notify_all();
            for (;;) {
                m_state->changed.wait(lock, [&] { return m_closed || m_state->lose || !m_state->queue.empty(); });
                if (m_closed) {
                    m_state->running = false;
                    m_state->changed.notify_all();
                    return RunEnd::closed;
                }
                if (m_state->lose) {
                    m_state->lose = false;
                    m_state->running = false;
                    *failure = QStringLiteral("scripted loss");
                    m_state->changed.notify_all();
                    return RunEnd::lost;
                }
                const KeyEvent event = m_state->queue.front();
                m_state->queue.pop_front();
                const bool enabled = m_state->enabled;
                lock.unlock();
                const bool through = enabled ? deliver(event) : true;
                lock.lock();
                m_state->lastResult = through;
                m_state->changed.notify_all();
            }
        }

        void close() override {
            std::lock_guard lock(m_state->mutex);
            m_closed = true;
            m_state->closed = true;
            m_state->changed.notify_all();
        }
        void setEnabled(bool enabled) override {
            std::lock_guard lock(m_state->mutex);
            m_state->enabled = enabled;
        }
        void setGrabs(std::vector<KeyGrab> grabs) override {
            std::lock_guard lock(m_state->mutex);
            m_state->grabs = std::move(grabs);
        }

    private:
        std::shared_ptr<State> m_state;
        bool m_closed = false;
    };

    std::function<std::unique_ptr<Tapwire::KeyEventSource>()> factory() {
        return [state = m_state] { return std::make_unique<Source>(state); };
    }

    // Hands one event to the engine; true when it was let through. Handlers it scheduled run at
    // the next drain().
    bool send(const KeyEvent& event) {
        std::unique_lock lock(m_state->mutex);
        m_state->lastResult.reset();
        m_state->queue.push_back(event);
        m_state->changed.notify_all();
        const bool done =
            m_state->changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_state->lastResult.has_value(); });
        return done && *m_state->lastResult;
    }
    bool keyDown(std::int64_t keyCode, Tapwire::CGEventFlags flags = 0, std::int64_t autorepeat = 0) {
        return send({Tapwire::EventType::keyDown, keyCode, flags, autorepeat});
    }
    bool keyUp(std::int64_t keyCode, Tapwire::CGEventFlags flags = 0) {
        return send({Tapwire::EventType::keyUp, keyCode, flags, 0});
    }
    bool flagsChanged(std::int64_t keyCode, Tapwire::CGEventFlags flags) {
        return send({Tapwire::EventType::flagsChanged, keyCode, flags, 0});
    }

    void lose() {
        std::lock_guard lock(m_state->mutex);
        m_state->lose = true;
        m_state->changed.notify_all();
    }
    bool waitRunning(std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_state->mutex);
        return m_state->changed.wait_for(lock, timeout, [&] { return m_state->running; });
    }
    template <typename T> T read(T State::*field) {
        std::lock_guard lock(m_state->mutex);
        return m_state.get()->*field;
    }
    template <typename T> void write(T State::*field, T value) {
        std::lock_guard lock(m_state->mutex);
        m_state.get()->*field = std::move(value);
        m_state->changed.notify_all();
    }

    // Runs the handlers the engine scheduled on the main thread.
    static void drain() { QCoreApplication::sendPostedEvents(nullptr, 0); }

private:
    std::shared_ptr<State> m_state = std::make_shared<State>();
};
