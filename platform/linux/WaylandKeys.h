#pragma once

#include <QString>

#include <vector>

struct xkb_keymap;

// Keys sent into a Wayland compositor by a means of its own (a virtual keyboard on sway, KWin's
// fake input on Plasma): they reach the window that has the keyboard focus. Safe from any thread.
class WaylandKeys {
public:
    virtual ~WaylandKeys() = default;
    // The kernel key code of a keysym name ("v", "Control_L", "Insert") in the US layout; -1 for none.
    virtual int keyCode(const QString& keysymName) const = 0;
    struct Key {
        int code = -1;
        bool down = false;
    };
    // Sends these key events in order and waits until the compositor has taken them.
    virtual bool send(const std::vector<Key>& keys) = 0;
    // Whether these keys share one keyboard state with the user's keyboard (KWin's fake input), so
    // that modifiers the user holds add to ours; a virtual keyboard has its own.
    virtual bool sharesUsersModifiers() const { return false; }
    // Whether a release we send lets go of a key the user holds there. Where it does not, a
    // keystroke carries whatever modifiers the user still holds.
    virtual bool releasesUsersKeys() const { return true; }
};

// The kernel key code of a keysym name at the first level of a keymap; -1 for none.
int kernelKeyCode(xkb_keymap* keymap, const QString& keysymName);
