#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// The application in front, as its active top-level window shows it.
struct FrontApplication {
    quint64 window = 0; // X window id
    qint64 pid = 0;     // 0 when the window does not say
    QString wmInstance;
    QString wmClass;
    QString windowTitle;                  // as the window had it when it was read
    std::optional<QString> localizedName; // the name users know the application by

    bool operator==(const FrontApplication& other) const { return window == other.window && pid == other.pid; }
    // Some application is in front that says nothing about itself (a Wayland window seen from
    // Xwayland): nothing to activate it by, no table entry.
    bool unknown() const { return window == 0 && pid == 0 && wmClass.isEmpty() && wmInstance.isEmpty(); }
};

class FrontWindow {
public:
    virtual ~FrontWindow() = default;
    virtual std::optional<FrontApplication> frontmostApplication() = 0;
    // Title of the focused window of the application in front; none when it cannot be read.
    virtual std::optional<QString> focusedWindowTitle() = 0;
    // Asks the window manager to bring the window to the front; false when the window is gone.
    virtual bool requestActivation(const FrontApplication& application) = 0;
    virtual bool isActive(const FrontApplication& application) = 0;

    // EWMH on X11; elsewhere a window seam that sees no application.
    static FrontWindow& shared();
    static void setShared(FrontWindow* frontWindow); // nullptr restores the real one
};
