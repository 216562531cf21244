#pragma once

#include "platform/ApplicationTable.h"
#include "platform/FrontWindow.h"

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

// Synthetic copy and paste keystrokes to the focused window.
class KeySynth {
public:
    enum class Shortcut { copy, paste };

    virtual ~KeySynth() = default;
    // Ctrl+C or Ctrl+V, or the keystroke of the application table's copy or paste method for the
    // target (else the front window): Ctrl+Shift+C/V or Shift+Insert in a terminal, and nothing
    // for a terminal that copies through PRIMARY. Modifiers the user holds are let go for the
    // keystroke and pressed again after it. False when no keystroke was sent.
    virtual bool post(Shortcut shortcut, const std::optional<FrontApplication>& target) = 0;
    // How a paste keystroke ended: not sent (or lost on its way), sent but not taken where that
    // can be seen (on X11 the target asks us, the selection's owner, for what it pastes), or sent
    // and, where that can be seen, taken.
    enum class Delivery { notSent, notTaken, delivered };
    // The paste keystroke of `method` (the caller chose it for the target), its end awaited.
    virtual QCoro::Task<Delivery> paste(std::optional<FrontApplication> target, PasteMethod method);

    // XTest on X11; elsewhere a seam that sends nothing.
    static KeySynth& shared();
    static void setShared(KeySynth* keySynth); // nullptr restores the real one

    // An X keycode and whether it goes down.
    using KeyEvent = std::pair<std::uint8_t, bool>;
    // Told of every keystroke's events, in order, just before they are sent: the application
    // tells its hotkeys which events are its own, so a held voice key is not let go by them.
    using SentKeysObserver = std::function<void(const std::vector<KeyEvent>&)>;
    static void setSentKeysObserver(SentKeysObserver observer); // empty: nobody is told
    static SentKeysObserver sentKeysObserver();
};

inline QCoro::Task<KeySynth::Delivery> KeySynth::paste(std::optional<FrontApplication> target, PasteMethod method) {
    // A synthesizer that cannot send a chosen keystroke sends the table's for the target.
    co_return method != PasteMethod::none&& post(Shortcut::paste, target) ? Delivery::delivered : Delivery::notSent;
}
