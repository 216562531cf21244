#include "platform/WindowHints.h"

#include <QGuiApplication>

// Xlib last: its macros clash with Qt's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace WindowHints {

void showOnAllDesktops(quint64 window) {
    // Only on the xcb platform: offscreen answers to the X11 interface too, with made-up window ids.
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* display = x11 ? x11->display() : nullptr;
    if (!display || !window)
        return;
    const Atom desktop = XInternAtom(display, "_NET_WM_DESKTOP", False);
    const unsigned long all = 0xFFFFFFFFul;
    // The property for a window not yet mapped, the message for one the window manager manages.
    XChangeProperty(display, Window(window), desktop, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&all), 1);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(window);
    event.xclient.message_type = desktop;
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(all);
    event.xclient.data.l[1] = 2; // from a pager-like source: applied without question
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
}

} // namespace WindowHints
