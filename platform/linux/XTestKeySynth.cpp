#include "platform/ApplicationTable.h"
#include "platform/DesktopSession.h"
#include "platform/KeySynth.h"

#include <QCoreApplication>
#include <QList>

#include <atomic>
#include <mutex>
#include <vector>

#include "linux/KWinFakeInput.h"
#include "linux/MutterKeySynth.h"
#include "linux/PasteRead.h"
#include "linux/SwayDesktop.h"
#include "linux/X11Connection.h"
#include "linux/X11SelectionRequests.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

// How long the first keystroke has before the one more is sent.
constexpr std::chrono::milliseconds pasteRetryAfter{1000};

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
        if (shortcut == Shortcut::paste)
            return send(pasteChord(ApplicationTable::pasteMethod(instance, wmClass)));
        switch (ApplicationTable::copyMethod(instance, wmClass)) {
        case CopyMethod::controlC:
            return send({{XK_Control_L}, XK_c});
        case CopyMethod::controlShiftC:
            return send({{XK_Control_L, XK_Shift_L}, XK_c});
        case CopyMethod::primarySelection:
        case CopyMethod::none:
            return false;
        }
        return false;
    }

    QCoro::Task<Delivery> paste(std::optional<FrontApplication> target, PasteMethod method) override {
        if (!m_available)
            co_return Delivery::notSent;
        const std::optional<FrontApplication> app = target ? target : FrontWindow::shared().frontmostApplication();
        // Where we can see it, the paste counts once the target asks us for what it pastes. Our
        // own windows read it without asking.
        X11SelectionRequests* requests = X11SelectionRequests::shared();
        const bool watched = requests && app && app->window != 0 && app->pid != QCoreApplication::applicationPid();
        const quint64 before = watched ? requests->countFrom(app->window) : 0;
        if (!send(pasteChord(method)))
            co_return Delivery::notSent;
        if (!watched)
            co_return Delivery::delivered;
        // Some terminals turn their paste off while the clipboard is empty and on again only once
        // they have read the new owner's types: a keystroke right after our write is ignored
        // there, and the same keystroke a moment later pastes. One more is sent then.
        const quint64 window = app->window;
        for (const auto limit : {pasteRetryAfter, PasteRead::limit}) {
            const auto reading =
                PasteRead::seen([requests, window] { return requests->countFrom(window); }, before, limit);
            if (co_await reading)
                co_return Delivery::delivered;
            if (limit == PasteRead::limit || !send(pasteChord(method)))
                break;
        }
        co_return Delivery::notTaken;
    }

private:
    struct Chord {
        QList<KeySym> modifiers;
        KeySym key = NoSymbol;
    };

    static Chord pasteChord(PasteMethod method) {
        switch (method) {
        case PasteMethod::controlV:
            return {{XK_Control_L}, XK_v};
        case PasteMethod::controlShiftV:
            return {{XK_Control_L, XK_Shift_L}, XK_v};
        case PasteMethod::shiftInsertPrimary:
            return {{XK_Shift_L}, XK_Insert};
        case PasteMethod::none:
            break;
        }
        return {};
    }

    bool send(const Chord& chord) {
        if (!m_available || chord.key == NoSymbol)
            return false;
        const QList<KeySym>& modifiers = chord.modifiers;
        const KeySym key = chord.key;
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
    // On sway a virtual keyboard of ours types into the focused Wayland window.
    if (SwayDesktop::running()) {
        static const std::unique_ptr<SwayDesktop::KeySynth> sway = SwayDesktop::KeySynth::create(FrontWindow::shared());
        if (sway)
            return *sway;
    }
    // On Plasma KWin's fake input does, where the installed desktop entry grants it.
    if (DesktopSession::current() == DesktopSession::Kind::plasma) {
        static const std::unique_ptr<SwayDesktop::KeySynth> plasma =
            SwayDesktop::KeySynth::create(KWinFakeInput::connect(), FrontWindow::shared());
        if (plasma)
            return *plasma;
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
