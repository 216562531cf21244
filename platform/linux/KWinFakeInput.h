#pragma once

#include "linux/WaylandKeys.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

struct wl_display;
struct wl_registry;
struct org_kde_kwin_fake_input;
struct xkb_context;
struct xkb_keymap;

// Keystrokes through KWin's fake input, on a Wayland connection of our own. KWin offers it only to
// a program whose installed desktop entry names org_kde_kwin_fake_input in X-KDE-Wayland-Interfaces
// (matched by the executable's path); the keys then go through the seat's own keymap to the window
// that has the keyboard focus. Safe to use from any thread.
class KWinFakeInput final : public WaylandKeys {
public:
    // Null where the compositor does not offer fake input to this program (version 4, with keys).
    static std::unique_ptr<KWinFakeInput> connect();
    ~KWinFakeInput() override;
    KWinFakeInput(const KWinFakeInput&) = delete;
    KWinFakeInput& operator=(const KWinFakeInput&) = delete;

    int keyCode(const QString& keysymName) const override;
    bool send(const std::vector<Key>& keys) override;
    bool sharesUsersModifiers() const override { return true; }
    // KWin 5 (fake input version 4) lets our releases let go of the user's keys; KWin 6 (version
    // 5) drops the release of a key this client did not press.
    bool releasesUsersKeys() const override { return m_bound.version < 5; }

    // The interface as the registry offered it, filled while the connection is made.
    struct Bound {
        org_kde_kwin_fake_input* input = nullptr;
        std::uint32_t version = 0; // the compositor's version of the interface
    };

private:
    KWinFakeInput() = default;

    mutable std::mutex m_mutex;
    wl_display* m_display = nullptr;
    wl_registry* m_registry = nullptr;
    Bound m_bound; // the registry's listener writes here for as long as the connection lasts
    xkb_context* m_context = nullptr;
    xkb_keymap* m_keymap = nullptr; // the default US layout, to name keys by their keysyms
};
