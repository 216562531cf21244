#pragma once

#include "KeyEventSource.h"
#include "Tapwire/Export.h"

#include <QString>

#include <atomic>
#include <bitset>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <xcb/xcb.h>

namespace Tapwire {

// The system-wide keyboard on X11. It observes every key through XInput 2.2 raw events (which
// keep arriving while another client holds a grab) and swallows the grabbed combinations with
// passive key grabs on the root window. X keycodes are translated by physical position into
// virtual key codes, and the modifier state into flag bits. X11 never sees the Fn key: a stand-in
// key (a setting, the Menu key by default) sets and clears the fn flag instead.
//
// The synthetic copy and paste keystrokes this process posts (which release and press again the
// modifiers the user holds) are skipped, as announced through SyntheticKeys; keys typed by other
// XTest clients count. A grabbed press the engine did not handle is replayed to the focused window.
//
// It has its own connection, used only on the tap thread; other threads hand it grabs and the
// enabled state through a wake-up descriptor.
class TAPWIRE_EXPORT X11KeySource final : public KeyEventSource {
public:
    struct Options {
        QString fnStandInKey = QStringLiteral("Menu"); // an X keysym name
        // The stand-in the application set through setFnStandInKey().
        static Options configured();
    };
    static constexpr int grabRetryIntervalMs = 2000;

    X11KeySource();
    explicit X11KeySource(Options options);
    ~X11KeySource() override;

    bool open(QString* failure) override;
    RunEnd run(const Deliver& deliver, const std::function<void()>& live, QString* failure) override;
    void close() override;
    void setEnabled(bool enabled) override;
    void setGrabs(std::vector<KeyGrab> grabs) override;
    std::optional<bool> probeTaken(const KeyGrab& grab, std::chrono::milliseconds timeout) override;

    // A window of this source's connection (lets a test cut the connection with a kill request).
    std::uint32_t resourceId() const { return m_window.load(); }
    // The X keycode standing in for fn, 0 when the keyboard has no such key.
    std::uint8_t fnStandInKeycode() const { return m_standInKeycode.load(); }

private:
    using XGrab = std::pair<std::uint8_t, std::uint16_t>; // keycode, modifier mask

    void wake();
    void loadKeyboardMapping();
    void applyGrabs(bool force);
    void handleEvent(xcb_generic_event_t* event, const Deliver& deliver);
    void handleRawKey(std::uint16_t sourceId, std::uint32_t keycode, bool press, bool repeat, const Deliver& deliver);
    bool isSyntheticDevice(std::uint16_t deviceId);
    CGEventFlags currentFlags() const;
    std::uint16_t xModifiers(CGEventFlags flags) const;
    std::vector<XGrab> xGrabsOf(const KeyGrab& grab) const;
    std::vector<std::pair<XGrab, KeyGrab>> wantedGrabs(const std::vector<KeyGrab>& grabs) const;
    void runProbes();
    void stopRunning();

    struct Probe {
        KeyGrab grab;
        std::promise<bool> result;
    };

    Options m_options;
    xcb_connection_t* m_connection = nullptr;
    std::uint32_t m_root = 0;
    std::atomic<std::uint32_t> m_window{0};
    std::uint8_t m_xiOpcode = 0;
    int m_wakeFd = -1;
    std::atomic<bool> m_closing{false};

    // Handed in from any thread.
    std::mutex m_mutex;
    std::vector<KeyGrab> m_desired;
    bool m_enabled = true;
    bool m_dirty = true;
    std::atomic<bool> m_delivering{true};
    bool m_running = false;
    std::vector<std::shared_ptr<Probe>> m_probes;

    // Tap thread only.
    std::set<XGrab> m_active;
    std::set<KeyGrab> m_reportedFailures;
    bool m_retryPending = false;
    std::bitset<256> m_down;
    bool m_fnDown = false;
    std::atomic<std::uint8_t> m_standInKeycode{0};
    bool m_missingStandInReported = false;
    std::uint16_t m_optionMask = 0;
    std::uint16_t m_commandMask = 0;
    std::uint16_t m_numLockMask = 0;
    std::map<std::uint16_t, bool> m_syntheticDevices;
    std::map<std::uint8_t, bool> m_handledPress; // keycode -> the engine handled its last press
    std::set<std::uint8_t> m_reportedErrors;
};

} // namespace Tapwire
