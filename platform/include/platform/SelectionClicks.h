#pragma once

#include "platform/FrontWindow.h"

// Clicks into windows, set against the PRIMARY selection's last change: a click into a terminal
// clears its highlight, yet the terminal keeps owning PRIMARY with the old text.
class SelectionClicks {
public:
    virtual ~SelectionClicks() = default;
    // Begins watching; later calls do nothing. Clicks before it are not known.
    virtual void start() {}
    // Whether the user pressed the first button inside the application's window after PRIMARY
    // was last set.
    virtual bool clickedSinceSelection(const FrontApplication& application) {
        Q_UNUSED(application);
        return false;
    }

    // XInput 2 and XFixes on X11; elsewhere nothing is known of clicks.
    static SelectionClicks& shared();
    static void setShared(SelectionClicks* clicks); // nullptr restores the real one
};
