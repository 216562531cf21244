#include "platform/SelectionClicks.h"

#include <QList>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>

namespace {

// One connection of its own on one thread of its own, for the life of the process: its events come
// in the order the server made them, so a click and a change of PRIMARY are ordered by arrival.
class X11SelectionClicks final : public SelectionClicks {
public:
    void start() override {
        // Never joined: it waits on the server until the process ends.
        std::call_once(m_started, [this] { std::thread([this] { run(); }).detach(); });
    }

    bool clickedSinceSelection(const FrontApplication& application) override {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_lastClick || m_lastClick->order < m_selectionSet || application.window == 0)
            return false;
        return m_lastClick->windows.contains(application.window);
    }

private:
    struct Click {
        quint64 order = 0;
        QList<quint64> windows; // the root's child under the pointer down to the deepest window
    };

    void run() {
        Display* display = XOpenDisplay(nullptr);
        if (!display)
            return;
        int xiOpcode = 0, event = 0, error = 0, fixesEvent = 0, fixesError = 0;
        int major = 2, minor = 2;
        if (!XQueryExtension(display, "XInputExtension", &xiOpcode, &event, &error) ||
            XIQueryVersion(display, &major, &minor) != Success ||
            !XFixesQueryExtension(display, &fixesEvent, &fixesError)) {
            XCloseDisplay(display);
            return;
        }
        const Window root = DefaultRootWindow(display);
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawButtonPress);
        XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
        XISelectEvents(display, root, &mask, 1);
        XFixesSelectSelectionInput(display, root, XA_PRIMARY, XFixesSetSelectionOwnerNotifyMask);
        XSync(display, False);
        for (;;) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == fixesEvent + XFixesSelectionNotify) {
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_selectionSet = ++m_order;
                continue;
            }
            if (event.type != GenericEvent || event.xcookie.extension != xiOpcode ||
                !XGetEventData(display, &event.xcookie))
                continue;
            const bool firstButton =
                event.xcookie.evtype == XI_RawButtonPress && static_cast<XIRawEvent*>(event.xcookie.data)->detail == 1;
            XFreeEventData(display, &event.xcookie);
            if (!firstButton)
                continue;
            // The windows under the pointer as it is pressed, outermost first.
            Click click;
            Window at = root;
            for (int depth = 0; depth < 32; ++depth) {
                Window rootReturn = 0, child = 0;
                int rx = 0, ry = 0, wx = 0, wy = 0;
                unsigned int buttons = 0;
                if (!XQueryPointer(display, at, &rootReturn, &child, &rx, &ry, &wx, &wy, &buttons) || child == None)
                    break;
                click.windows.append(child);
                at = child;
            }
            const std::lock_guard<std::mutex> lock(m_mutex);
            click.order = ++m_order;
            m_lastClick = click;
        }
    }

    std::once_flag m_started;
    std::mutex m_mutex;
    quint64 m_order = 0;
    quint64 m_selectionSet = 0;
    std::optional<Click> m_lastClick;
};

std::atomic<SelectionClicks*> installed{nullptr};

} // namespace

SelectionClicks& SelectionClicks::shared() {
    if (SelectionClicks* s = installed.load())
        return *s;
    static X11SelectionClicks* real = new X11SelectionClicks; // its thread uses it until the process ends
    return *real;
}

void SelectionClicks::setShared(SelectionClicks* clicks) {
    installed.store(clicks);
}
