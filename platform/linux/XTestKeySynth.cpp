#include "platform/ApplicationTable.h"
#include "platform/KeySynth.h"

#include <QList>

#include <atomic>
#include <mutex>
#include <vector>

#include "linux/MutterKeySynth.h"
#include "linux/X11Connection.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

std::mutex observerMutex;
KeySynth::SentKeysObserver& installedObserver() {
    static KeySynth::SentKeysObserver observer;
    return observer;
}

void notifySentKeys(const std::vector<KeySynth::KeyEvent>& events) {
    if (const KeySynth::SentKeysObserver observer = KeySynth::sentKeysObserver())
        observer(events);
}

class XTestKeySynth final : public KeySynth {
public:
    explicit XTestKeySynth(Display* display) : m_display(display) {
        int event = 0, error = 0, major = 0, minor = 0;
        m_available = m_display && XTestQueryExtension(m_display, &event, &error, &major, &minor);
    }

    bool post(Shortcut shortcut, const std::optional<FrontApplication>& target) override {
        if (!m_available)
            return false;
        std::optional<FrontApplication> app = target ? target : FrontWindow::shared().frontmostApplication();
        const QString instance = app ? app->wmInstance : QString();
        const QString wmClass = app ? app->wmClass : QString();
        // A terminal never gets a keystroke it has no binding for: Ctrl+C there interrupts the
        // running program, Ctrl+Shift+C in xterm arrives as ^C too.
        QList<KeySym> modifiers;
        KeySym key = NoSymbol;
        if (shortcut == Shortcut::copy) {
            switch (ApplicationTable::copyMethod(instance, wmClass)) {
            case CopyMethod::controlC:
                modifiers = {XK_Control_L};
                key = XK_c;
                break;
            case CopyMethod::controlShiftC:
                modifiers = {XK_Control_L, XK_Shift_L};
                key = XK_c;
                break;
            case CopyMethod::primarySelection:
            case CopyMethod::none:
                return false;
            }
        } else {
            switch (ApplicationTable::pasteMethod(instance, wmClass)) {
            case PasteMethod::controlV:
                modifiers = {XK_Control_L};
                key = XK_v;
                break;
            case PasteMethod::controlShiftV:
                modifiers = {XK_Control_L, XK_Shift_L};
                key = XK_v;
                break;
            case PasteMethod::shiftInsertPrimary:
                modifiers = {XK_Shift_L};
                key = XK_Insert;
                break;
            case PasteMethod::none:
                return false;
            }
        }
        QList<KeyCode> ours;
        for (KeySym sym : modifiers) {
            const KeyCode code = XKeysymToKeycode(m_display, sym);
            if (code == 0)
                return false;
            ours.append(code);
        }
        const KeyCode keyCode = XKeysymToKeycode(m_display, key);
        if (keyCode == 0)
            return false;

        // Our modifiers go down before the user's are let go: a held Alt released on its own
        // would be an Alt tap, which opens the menu bar in many applications.
        QList<KeyCode> held = heldModifiers();
        std::vector<KeyEvent> events;
        QList<KeyCode> pressed;
        for (KeyCode code : ours) {
            if (held.removeAll(code) == 0) {
                events.push_back({code, true});
                pressed.append(code);
            }
        }
        for (KeyCode code : held)
            events.push_back({code, false});
        events.push_back({keyCode, true});
        events.push_back({keyCode, false});
        for (KeyCode code : held)
            events.push_back({code, true});
        for (auto it = pressed.crbegin(); it != pressed.crend(); ++it)
            events.push_back({*it, false});

        notifySentKeys(events);
        for (const auto& [code, down] : events)
            XTestFakeKeyEvent(m_display, code, down ? True : False, CurrentTime);
        XSync(m_display, False);
        return true;
    }

private:
    QList<KeyCode> heldModifiers() {
        QList<KeyCode> held;
        char keys[32];
        XQueryKeymap(m_display, keys);
        XModifierKeymap* map = XGetModifierMapping(m_display);
        if (!map)
            return held;
        for (int i = 0; i < 8 * map->max_keypermod; ++i) {
            const KeyCode code = map->modifiermap[i];
            if (code != 0 && (keys[code / 8] & (1 << (code % 8))) && !held.contains(code))
                held.append(code);
        }
        XFreeModifiermap(map);
        return held;
    }

    Display* m_display;
    bool m_available = false;
};

std::atomic<KeySynth*> installed{nullptr};

} // namespace

KeySynth& KeySynth::shared() {
    if (KeySynth* k = installed.load())
        return *k;
    // Under GNOME's Wayland session XTest reaches only X11 windows; the shell types for us instead.
    // Made on first use, on the main thread; it lives as long as the process.
    if (MutterKeySynth::onGnomeWayland()) {
        static MutterKeySynth* const gnome = new MutterKeySynth();
        return *gnome;
    }
    static XTestKeySynth real(x11::sharedDisplay());
    return real;
}

void KeySynth::setShared(KeySynth* keySynth) {
    installed.store(keySynth);
}

void KeySynth::setSentKeysObserver(SentKeysObserver observer) {
    std::lock_guard lock(observerMutex);
    installedObserver() = std::move(observer);
}

KeySynth::SentKeysObserver KeySynth::sentKeysObserver() {
    std::lock_guard lock(observerMutex);
    return installedObserver();
}
