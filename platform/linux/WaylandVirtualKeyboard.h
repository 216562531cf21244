#pragma once

#include "linux/WaylandKeys.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;
struct xkb_context;
struct xkb_keymap;
struct xkb_state;

// A keyboard of our own on the compositor's seat (the virtual keyboard protocol, on a Wayland
// connection of our own), with the default US layout: its keys reach the window that has the
// keyboard focus as a real keyboard's do. Safe to use from any thread.
class WaylandVirtualKeyboard final : public WaylandKeys {
public:
    // Null without a compositor that offers virtual keyboards.
    static std::unique_ptr<WaylandVirtualKeyboard> connect();
    ~WaylandVirtualKeyboard() override;
    WaylandVirtualKeyboard(const WaylandVirtualKeyboard&) = delete;
    WaylandVirtualKeyboard& operator=(const WaylandVirtualKeyboard&) = delete;

    // The kernel key code of a keysym name ("v", "Control_L", "Insert") in the keymap; -1 for none.
    int keyCode(const QString& keysymName) const override;
    // Sends these key events in order, each with the modifier state it leaves, and waits until the
    // compositor has taken them.
    bool send(const std::vector<Key>& keys) override;

private:
    WaylandVirtualKeyboard() = default;
    bool roundtrip();

    mutable std::mutex m_mutex;
    wl_display* m_display = nullptr;
    wl_registry* m_registry = nullptr;
    wl_seat* m_seat = nullptr;
    zwp_virtual_keyboard_manager_v1* m_manager = nullptr;
    zwp_virtual_keyboard_v1* m_keyboard = nullptr;
    xkb_context* m_context = nullptr;
    xkb_keymap* m_keymap = nullptr;
    xkb_state* m_state = nullptr; // the modifiers our keys hold, which the compositor is told of
    std::uint32_t m_time = 0;
};
