#pragma once

// What the X server shows of the diagram process's windows, and whether a screenshot shows a drawn
// diagram: for the suites that check the viewer under real window managers and desktops.
#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// Xlib last: its macros (FocusIn, KeyPress, Bool, ...) would break Qt and GoogleTest headers after it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace testsupport {

namespace enginecheck {

inline std::vector<unsigned long> cardinals(Display* display, Window window, const char* name, Atom type) {
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 4096, False, type, &actualType,
                           &format, &count, &after, &data) == Success &&
        data && format == 32)
        values.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + count);
    if (data)
        XFree(data);
    return values;
}

inline QString text(Display* display, Window window, const char* name) {
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    QString value;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 4096, False, AnyPropertyType,
                           &actualType, &format, &count, &after, &data) == Success &&
        data && format == 8)
        value = QString::fromUtf8(reinterpret_cast<const char*>(data), int(count)).replace(QChar(0), QChar(' '));
    if (data)
        XFree(data);
    return value;
}

inline std::vector<Window> children(Display* display, Window window) {
    Window root = 0, parent = 0;
    Window* list = nullptr;
    unsigned int count = 0;
    std::vector<Window> result;
    if (XQueryTree(display, window, &root, &parent, &list, &count) && list)
        result.assign(list, list + count);
    if (list)
        XFree(list);
    return result;
}

} // namespace enginecheck

// The diagram process's windows as the X server has them: how many are inside the viewer's window,
// and a line for each that stands outside it mapped (a top level, a managed client, an unmanaged
// window) or that a window manager lists as its client.
struct EngineWindows {
    int insideViewer = 0;
    QStringList alone;
};

inline EngineWindows engineWindows(Display* display, Window viewer, qint64 enginePid) {
    using namespace enginecheck;
    EngineWindows found;
    const auto isEngine = [&](Window window) {
        const std::vector<unsigned long> pid = cardinals(display, window, "_NET_WM_PID", XA_CARDINAL);
        return (!pid.empty() && qint64(pid.front()) == enginePid) ||
               text(display, window, "WM_CLASS").contains(QLatin1String("vantiro-diagrams"));
    };
    const auto describe = [&](Window window, const char* why) {
        XWindowAttributes a{};
        XGetWindowAttributes(display, window, &a);
        return QStringLiteral("0x%1 %2x%3+%4+%5 \"%6\" (%7)")
            .arg(window, 0, 16)
            .arg(a.width)
            .arg(a.height)
            .arg(a.x)
            .arg(a.y)
            .arg(text(display, window, "WM_NAME"), QLatin1String(why));
    };
    const Window root = DefaultRootWindow(display);
    std::function<void(Window, bool)> walk = [&](Window window, bool inViewer) {
        for (Window child : children(display, window)) {
            const bool inside = inViewer || child == viewer;
            if (isEngine(child)) {
                XWindowAttributes a{};
                XGetWindowAttributes(display, child, &a);
                if (inside)
                    ++found.insideViewer;
                else if (a.map_state != IsUnmapped)
                    found.alone << describe(child, window == root ? "a mapped top level" : "mapped outside the viewer");
            }
            walk(child, inside);
        }
    };
    walk(root, false);
    for (unsigned long client : cardinals(display, root, "_NET_CLIENT_LIST", XA_WINDOW))
        if (isEngine(Window(client)))
            found.alone << describe(Window(client), "in _NET_CLIENT_LIST");
    return found;
}

// The client window in _NET_CLIENT_LIST titled `title`, or 0.
inline Window clientTitled(Display* display, const QString& title) {
    using namespace enginecheck;
    for (unsigned long client : cardinals(display, DefaultRootWindow(display), "_NET_CLIENT_LIST", XA_WINDOW))
        if (text(display, Window(client), "_NET_WM_NAME") == title)
            return Window(client);
    return 0;
}

// Where `window` is on the screen.
inline QRect screenGeometry(Display* display, Window window) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(display, window, &a))
        return {};
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return QRect(x, y, a.width, a.height);
}

// The name the running window manager gives itself, or nothing while none runs.
inline QString windowManagerName(Display* display) {
    using namespace enginecheck;
    const std::vector<unsigned long> check =
        cardinals(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    return check.empty() ? QString() : text(display, Window(check.front()), "_NET_WM_NAME");
}

// Pixels of the diagram's boxes in `area` of `screen`: the fill of the page's dark theme (#1F2020)
// against the renderer's black, which nothing else in the viewer has.
inline int diagramBoxPixels(const QImage& screen, const QRect& area) {
    int count = 0;
    const QRect inside = area.intersected(screen.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb p = screen.pixel(x, y);
            if (qAbs(qRed(p) - 0x1F) <= 6 && qAbs(qGreen(p) - 0x20) <= 6 && qAbs(qBlue(p) - 0x20) <= 6)
                ++count;
        }
    return count;
}

// Pixels of the diagram's boxes in what the X server holds for `window` (under a compositing
// window manager: what was drawn in it, whether or not the screen shows it yet), or -1 where the
// window cannot be read.
inline int diagramBoxPixelsHeld(Display* display, Window window) {
    static int failures = 0;
    failures = 0;
    XSync(display, False);
    const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) {
        ++failures;
        return 0;
    });
    XWindowAttributes a{};
    XImage* image = nullptr;
    if (XGetWindowAttributes(display, window, &a) && a.map_state == IsViewable)
        image = XGetImage(display, window, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    XSync(display, False);
    XSetErrorHandler(previous);
    if (!image)
        return -1;
    QImage held(a.width, a.height, QImage::Format_RGB32);
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            held.setPixel(x, y, QRgb(XGetPixel(image, x, y)) | 0xff000000u);
    XDestroyImage(image);
    return failures ? -1 : diagramBoxPixels(held, held.rect());
}

} // namespace testsupport

#undef Bool
#undef Status
#undef FocusIn
#undef FocusOut
#undef KeyPress
#undef KeyRelease
#undef Expose
#undef FontChange
#undef CursorShape
#undef Unsorted
