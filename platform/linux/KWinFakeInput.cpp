#include "linux/KWinFakeInput.h"

#include "fake-input-client-protocol.h"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstring>

namespace {
// Key states of the core keyboard protocol, which fake input takes too.
constexpr std::uint32_t keyReleased = 0;
constexpr std::uint32_t keyPressed = 1;
// keyboard_key came with version 4.
constexpr std::uint32_t keysVersion = 4;

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
    auto* found = static_cast<KWinFakeInput::Bound*>(data);
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && !found->input &&
        version >= keysVersion) {
        found->input = static_cast<org_kde_kwin_fake_input*>(
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, keysVersion));
        found->version = version;
    }
}
void globalRemoved(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener registryListener{global, globalRemoved};
} // namespace

std::unique_ptr<KWinFakeInput> KWinFakeInput::connect() {
    std::unique_ptr<KWinFakeInput> input(new KWinFakeInput);
    input->m_display = wl_display_connect(nullptr);
    if (!input->m_display)
        return nullptr;
    input->m_registry = wl_display_get_registry(input->m_display);
    wl_registry_add_listener(input->m_registry, &registryListener, &input->m_bound);
    if (wl_display_roundtrip(input->m_display) < 0 || !input->m_bound.input)
        return nullptr;
    input->m_context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!input->m_context)
        return nullptr;
    const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    input->m_keymap = xkb_keymap_new_from_names(input->m_context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!input->m_keymap)
        return nullptr;
    // KWin asks for a reason; it has granted the interface already by the desktop entry.
    org_kde_kwin_fake_input_authenticate(input->m_bound.input, "Vantiro",
                                         "copies the highlighted text and pastes the answer back");
    if (wl_display_roundtrip(input->m_display) < 0)
        return nullptr;
    return input;
}

KWinFakeInput::~KWinFakeInput() {
    if (m_bound.input)
        org_kde_kwin_fake_input_destroy(m_bound.input);
    if (m_registry)
        wl_registry_destroy(m_registry);
    if (m_display) {
        wl_display_flush(m_display);
        wl_display_disconnect(m_display);
    }
    if (m_keymap)
        xkb_keymap_unref(m_keymap);
    if (m_context)
        xkb_context_unref(m_context);
}

int KWinFakeInput::keyCode(const QString& keysymName) const {
    return kernelKeyCode(m_keymap, keysymName);
}

bool KWinFakeInput::send(const std::vector<Key>& keys) {
    std::lock_guard lock(m_mutex);
    if (std::any_of(keys.begin(), keys.end(), [](const Key& key) { return key.code < 0; }))
        return false;
    for (const Key& key : keys)
        org_kde_kwin_fake_input_keyboard_key(m_bound.input, static_cast<std::uint32_t>(key.code),
                                             key.down ? keyPressed : keyReleased);
    return wl_display_roundtrip(m_display) >= 0;
}
