#pragma once

#include "platform/FrontWindow.h"

#include <optional>

// Synthetic copy and paste keystrokes to the focused window.
class KeySynth {
public:
    enum class Shortcut { copy, paste };

    virtual ~KeySynth() = default;
    // Ctrl+C or Ctrl+V; a terminal emulator (the target's, else the front window's WM_CLASS) gets
    // Ctrl+Shift+C or Ctrl+Shift+V. Modifiers the user holds are let go for the keystroke and
    // pressed again after it. False when the keystroke could not be sent.
    virtual bool post(Shortcut shortcut, const std::optional<FrontApplication>& target) = 0;

    // XTest on X11; elsewhere a seam that sends nothing.
    static KeySynth& shared();
    static void setShared(KeySynth* keySynth); // nullptr restores the real one
};
