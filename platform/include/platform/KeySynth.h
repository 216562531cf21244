#pragma once

#include "platform/FrontWindow.h"

#include <optional>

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
};
