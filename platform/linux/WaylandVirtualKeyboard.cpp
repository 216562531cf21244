#include "linux/WaylandVirtualKeyboard.h"

#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

namespace {
// Key states and the keymap format of the core keyboard protocol.
constexpr std::uint32_t keyReleased = 0;
constexpr std::uint32_t keyPressed = 1;
constexpr std::uint32_t keymapFormatXkbV1 = 1;
// xkb key codes are the kernel's plus 8.
constexpr int evdevOffset = 8;

struct Globals {
    wl_seat* seat = nullptr;
    zwp_virtual_keyboard_manager_v1* manager = nullptr;
};

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
    auto* globals = static_cast<Globals*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !globals->seat)
        globals->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0 && !globals->manager)
        globals->manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
}
void globalRemoved(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener registryListener{global, globalRemoved};
} // namespace

std::unique_ptr<WaylandVirtualKeyboard> WaylandVirtualKeyboard::connect() {
    std::unique_ptr<WaylandVirtualKeyboard> keyboard(new WaylandVirtualKeyboard);
    keyboard->m_display = wl_display_connect(nullptr);
    if (!keyboard->m_display)
        return nullptr;
    Globals globals;
    keyboard->m_registry = wl_display_get_registry(keyboard->m_display);
    wl_registry_add_listener(keyboard->m_registry, &registryListener, &globals);
    const int answered = wl_display_roundtrip(keyboard->m_display);
    keyboard->m_seat = globals.seat;
    keyboard->m_manager = globals.manager;
    if (answered < 0 || !globals.seat || !globals.manager)
        return nullptr;

    keyboard->m_context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!keyboard->m_context)
        return nullptr;
    const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    keyboard->m_keymap = xkb_keymap_new_from_names(keyboard->m_context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keyboard->m_keymap)
        return nullptr;
    keyboard->m_state = xkb_state_new(keyboard->m_keymap);
    if (!keyboard->m_state)
        return nullptr;
    char* text = xkb_keymap_get_as_string(keyboard->m_keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    if (!text)
        return nullptr;
    const size_t size = std::strlen(text) + 1;
    const int fd = memfd_create("vantiro-keymap", MFD_CLOEXEC);
    bool written = fd >= 0 && ftruncate(fd, static_cast<off_t>(size)) == 0;
    if (written) {
        void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        written = map != MAP_FAILED;
        if (written) {
            std::memcpy(map, text, size);
            munmap(map, size);
        }
    }
    std::free(text);
    if (!written) {
        if (fd >= 0)
            ::close(fd);
        return nullptr;
    }
    keyboard->m_keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(globals.manager, globals.seat);
    zwp_virtual_keyboard_v1_keymap(keyboard->m_keyboard, keymapFormatXkbV1, fd, static_cast<std::uint32_t>(size));
    ::close(fd);
    if (!keyboard->roundtrip())
        return nullptr;
    return keyboard;
}

WaylandVirtualKeyboard::~WaylandVirtualKeyboard() {
    if (m_keyboard)
        zwp_virtual_keyboard_v1_destroy(m_keyboard);
    if (m_manager)
        wl_proxy_destroy(reinterpret_cast<wl_proxy*>(m_manager));
    if (m_seat)
        wl_seat_destroy(m_seat);
    if (m_registry)
        wl_registry_destroy(m_registry);
    if (m_display) {
        wl_display_flush(m_display);
        wl_display_disconnect(m_display);
    }
    if (m_state)
        xkb_state_unref(m_state);
    if (m_keymap)
        xkb_keymap_unref(m_keymap);
    if (m_context)
        xkb_context_unref(m_context);
}

bool WaylandVirtualKeyboard::roundtrip() {
    return wl_display_roundtrip(m_display) >= 0;
}

int WaylandVirtualKeyboard::keyCode(const QString& keysymName) const {
    return kernelKeyCode(m_keymap, keysymName);
}

int kernelKeyCode(xkb_keymap* keymap, const QString& keysymName) {
    const xkb_keysym_t wanted = xkb_keysym_from_name(keysymName.toUtf8().constData(), XKB_KEYSYM_NO_FLAGS);
    if (wanted == XKB_KEY_NoSymbol)
        return -1;
    const xkb_keycode_t last = xkb_keymap_max_keycode(keymap);
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= last; ++code) {
        const xkb_keysym_t* syms = nullptr;
        const int count = xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &syms);
        for (int i = 0; i < count; ++i)
            if (syms[i] == wanted)
                return static_cast<int>(code) - evdevOffset;
    }
    return -1;
}

bool WaylandVirtualKeyboard::send(const std::vector<Key>& keys) {
    std::lock_guard lock(m_mutex);
    for (const Key& key : keys) {
        if (key.code < 0)
            return false;
    }
    const auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    for (const Key& key : keys) {
        // Times only have to rise.
        m_time = std::max<std::uint32_t>(m_time + 1, static_cast<std::uint32_t>(now));
        zwp_virtual_keyboard_v1_key(m_keyboard, m_time, static_cast<std::uint32_t>(key.code),
                                    key.down ? keyPressed : keyReleased);
        // The compositor keeps a virtual keyboard's modifiers as told, not as its keys imply.
        const xkb_state_component changed = xkb_state_update_key(
            m_state, static_cast<xkb_keycode_t>(key.code + evdevOffset), key.down ? XKB_KEY_DOWN : XKB_KEY_UP);
        if (changed != 0)
            zwp_virtual_keyboard_v1_modifiers(m_keyboard, xkb_state_serialize_mods(m_state, XKB_STATE_MODS_DEPRESSED),
                                              xkb_state_serialize_mods(m_state, XKB_STATE_MODS_LATCHED),
                                              xkb_state_serialize_mods(m_state, XKB_STATE_MODS_LOCKED),
                                              xkb_state_serialize_layout(m_state, XKB_STATE_LAYOUT_EFFECTIVE));
    }
    return roundtrip();
}
