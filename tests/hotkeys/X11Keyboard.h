#pragma once

// Include after every Qt header: Xlib's macros clash with Qt's names.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

// Types keys the way a person does: through XTest, but as the server's own keyboard device
// rather than the XTest device (which also carries our own synthetic keys).
class PhysicalKeyboard {
public:
    PhysicalKeyboard() : m_display(XOpenDisplay(nullptr)) {
        if (!m_display)
            return;
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(m_display, XIAllDevices, &count);
        for (int i = 0; i < count; ++i) {
            if (devices[i].use == XISlaveKeyboard && !std::strstr(devices[i].name, "XTEST")) {
                m_device = XOpenDevice(m_display, devices[i].deviceid);
                break;
            }
        }
        XIFreeDeviceInfo(devices);
    }
    ~PhysicalKeyboard() {
        if (m_device)
            XCloseDevice(m_display, m_device);
        if (m_display)
            XCloseDisplay(m_display);
    }
    PhysicalKeyboard(const PhysicalKeyboard&) = delete;
    PhysicalKeyboard& operator=(const PhysicalKeyboard&) = delete;

    bool available() const { return m_device != nullptr; }
    unsigned keycode(KeySym sym) const { return XKeysymToKeycode(m_display, sym); }

    void press(unsigned keycode) { send(keycode, true); }
    void release(unsigned keycode) { send(keycode, false); }
    // Presses the keys in order and lets them go in reverse order.
    void chord(const std::vector<unsigned>& keycodes, std::chrono::milliseconds held = std::chrono::milliseconds(30)) {
        for (unsigned k : keycodes)
            press(k);
        std::this_thread::sleep_for(held);
        for (auto it = keycodes.rbegin(); it != keycodes.rend(); ++it)
            release(*it);
    }
    // One key through the XTest device, as another XTest client (a VNC server) types it.
    void syntheticKey(unsigned keycode, bool down) {
        XTestFakeKeyEvent(m_display, keycode, down ? True : False, CurrentTime);
        XSync(m_display, False);
    }
    // The same keys through the XTest device (like xdotool or our own paste keystroke).
    void syntheticChord(const std::vector<unsigned>& keycodes) {
        for (unsigned k : keycodes)
            XTestFakeKeyEvent(m_display, k, True, CurrentTime);
        for (auto it = keycodes.rbegin(); it != keycodes.rend(); ++it)
            XTestFakeKeyEvent(m_display, *it, False, CurrentTime);
        XSync(m_display, False);
    }

private:
    void send(unsigned keycode, bool down) {
        XTestFakeDeviceKeyEvent(m_display, m_device, keycode, down, nullptr, 0, 0);
        XSync(m_display, False);
    }

    Display* m_display = nullptr;
    XDevice* m_device = nullptr;
};

// A window of another client that has the keyboard focus and records the keys it is given.
class KeyWindow {
public:
    KeyWindow() : m_display(XOpenDisplay(nullptr)) {
        if (!m_display)
            return;
        const Window root = DefaultRootWindow(m_display);
        m_window = XCreateSimpleWindow(m_display, root, 100, 100, 300, 200, 0, 0, 0xffffff);
        XStoreName(m_display, m_window, "Tapwire key window");
        XSelectInput(m_display, m_window, KeyPressMask | KeyReleaseMask | FocusChangeMask | StructureNotifyMask);
        XMapRaised(m_display, m_window);
        XSync(m_display, False);
    }
    ~KeyWindow() {
        if (m_display)
            XCloseDisplay(m_display);
    }
    KeyWindow(const KeyWindow&) = delete;
    KeyWindow& operator=(const KeyWindow&) = delete;

    // Waits until the window is mapped and focused.
    bool focus() {
        if (!m_display)
            return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            pump();
            if (m_mapped) {
                XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
                XSync(m_display, False);
                pump();
                Window focused = 0;
                int revert = 0;
                XGetInputFocus(m_display, &focused, &revert);
                if (focused == m_window)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    void pump() {
        while (m_display && XPending(m_display)) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == MapNotify)
                m_mapped = true;
            else if (event.type == KeyPress)
                m_presses.push_back(event.xkey);
        }
    }
    void clear() {
        pump();
        m_presses.clear();
    }
    // Presses of this key the window was given, with the modifier state they carried.
    std::vector<unsigned> pressesOf(unsigned keycode) {
        pump();
        std::vector<unsigned> states;
        for (const XKeyEvent& key : m_presses) {
            if (key.keycode == keycode)
                states.push_back(key.state);
        }
        return states;
    }

private:
    Display* m_display = nullptr;
    Window m_window = 0;
    bool m_mapped = false;
    std::vector<XKeyEvent> m_presses;
};

// Another client that holds key grabs of its own.
class OtherClient {
public:
    OtherClient() : m_display(XOpenDisplay(nullptr)) {}
    ~OtherClient() {
        if (m_display)
            XCloseDisplay(m_display);
    }
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;

    void grab(unsigned keycode, unsigned modifiers) {
        XGrabKey(m_display, keycode, modifiers, DefaultRootWindow(m_display), True, GrabModeAsync, GrabModeAsync);
        XSync(m_display, False);
    }
    void ungrab(unsigned keycode, unsigned modifiers) {
        XUngrabKey(m_display, keycode, modifiers, DefaultRootWindow(m_display));
        XSync(m_display, False);
    }
    // Makes the server close the connection that owns this resource.
    void kill(unsigned long resource) {
        XKillClient(m_display, resource);
        XSync(m_display, False);
    }

private:
    Display* m_display = nullptr;
};
