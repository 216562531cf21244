#pragma once

#include "platform/FrontWindow.h"

// The front window under GNOME's Wayland session, seen from Xwayland: an X11 window in front is
// known as on X11, but a Wayland window tells nothing about itself (no public interface names it),
// so then some application is in front, unknown: no name, no title, nothing to activate, and
// the keystrokes go to it where it is.
class MutterFrontWindow final : public FrontWindow {
public:
    explicit MutterFrontWindow(FrontWindow& x11) : m_x11(x11) {}

    std::optional<FrontApplication> frontmostApplication() override;
    std::optional<QString> focusedWindowTitle() override;
    bool requestActivation(const FrontApplication& application) override;
    bool isActive(const FrontApplication& application) override;

    // The application in front when nothing says which it is.
    static bool isUnknown(const FrontApplication& application);

private:
    FrontWindow& m_x11;
};
