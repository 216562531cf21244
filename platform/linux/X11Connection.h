#pragma once

// Qt's headers first: Xlib's macros (None, Bool, Status, ...) clash with them.
#include <QByteArray>
#include <QString>

#include <X11/Xlib.h>

// Our own Xlib connections to the display Qt runs on. Errors on them (a window that vanished
// between two requests) are recorded instead of ending the process the way Xlib's default
// handler would.
namespace x11 {

// A new connection, or nullptr when the application does not run on X11.
Display* openDisplay();

// The connection the window and keyboard seams share; nullptr when not on X11.
Display* sharedDisplay();

// Records the X errors of one display while it lives; failed() syncs first.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;
    bool failed();

private:
    Display* m_display;
    int m_previousErrors;
};

Atom atom(Display* display, const char* name);
QString atomName(Display* display, Atom atom);

// A window property as bytes (format 8) or as an array of 32-bit items stored as longs, empty
// when it is missing or the window is gone.
struct Property {
    Atom type = None;
    int format = 0;
    QByteArray bytes; // for format 32: the longs as Xlib returns them
    unsigned long items = 0;
    bool ok = false;
};
Property readProperty(Display* display, Window window, Atom property, Atom type = AnyPropertyType,
                      bool deleteAfter = false);

} // namespace x11
