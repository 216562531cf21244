#include "platform/ApplicationTable.h"
#include "platform/KeySynth.h"

#include <QList>

#include <atomic>

#include "linux/X11Connection.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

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
        const bool terminal = app && ApplicationTable::isTerminal(app->wmInstance, app->wmClass);
        const KeyCode control = XKeysymToKeycode(m_display, XK_Control_L);
        const KeyCode shift = XKeysymToKeycode(m_display, XK_Shift_L);
        const KeyCode key = XKeysymToKeycode(m_display, shortcut == Shortcut::copy ? XK_c : XK_v);
        if (control == 0 || key == 0 || (terminal && shift == 0))
            return false;

        // Our modifiers go down before the user's are let go: a held Alt released on its own
        // would be an Alt tap, which opens the menu bar in many applications.
        QList<KeyCode> held = heldModifiers();
        QList<KeyCode> ours{control};
        if (terminal)
            ours.append(shift);
        QList<KeyCode> pressed;
        for (KeyCode code : ours) {
            if (held.removeAll(code) == 0) {
                XTestFakeKeyEvent(m_display, code, True, CurrentTime);
                pressed.append(code);
            }
        }
        for (KeyCode code : held)
            XTestFakeKeyEvent(m_display, code, False, CurrentTime);
        XTestFakeKeyEvent(m_display, key, True, CurrentTime);
        XTestFakeKeyEvent(m_display, key, False, CurrentTime);
        for (KeyCode code : held)
            XTestFakeKeyEvent(m_display, code, True, CurrentTime);
        for (auto it = pressed.crbegin(); it != pressed.crend(); ++it)
            XTestFakeKeyEvent(m_display, *it, False, CurrentTime);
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
    static XTestKeySynth real(x11::sharedDisplay());
    return real;
}

void KeySynth::setShared(KeySynth* keySynth) {
    installed.store(keySynth);
}
