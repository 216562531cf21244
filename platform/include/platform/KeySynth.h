#pragma once

#include "platform/FrontWindow.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

// Synthetic copy and paste keystrokes to the focused window.
class KeySynth {
public:
    enum class Shortcut { copy, paste };

    virtual ~KeySynth() = default;
    // Ctrl+C or Ctrl+V, or the keystroke of the application table's copy or paste method for the
    // target (else the front window): Ctrl+Shift+C/V or Shift+Insert in a terminal, and nothing
    // for a terminal that copies through PRIMARY. Modifiers the user holds are let go for the
    // keystroke and pressed again after it. False when no keystroke was sent.
    virtual bool post(Shortcut shortcut, const std::optional<FrontApplication>& target) = 0;

    // XTest on X11; elsewhere a seam that sends nothing.
    static KeySynth& shared();
    static void setShared(KeySynth* keySynth); // nullptr restores the real one

    // An X keycode and whether it goes down.
    using KeyEvent = std::pair<std::uint8_t, bool>;
    // Told of every keystroke's events, in order, just before they are sent: the application
    // tells its hotkeys which events are its own, so a held voice key is not let go by them.
    using SentKeysObserver = std::function<void(const std::vector<KeyEvent>&)>;
    static void setSentKeysObserver(SentKeysObserver observer); // empty: nobody is told
    static SentKeysObserver sentKeysObserver();
};
