/*
 * Turns key presses reported by the engine into voice, text mode and refer-this callbacks, and
 * finds the image of a recent screenshot. bindHotkeys() registers handlers built by Impl, which
 * change the Impl state and call the callbacks when they run. A voice press is one optional start
 * time, set and cleared both by the key and by toggleVoice(). The screenshot handler only notes
 * the time and the clipboard count, which lastScreenShot() later compares with the clipboard. Impl
 * is shared so that a running handler can outlive the manager.
 */
#include "Tapwire/HotkeyManager.h"

#include "Hotkeys.h"
#include "Log.h"

namespace Tapwire {

struct HotkeyManager::Impl {
    Impl(Hotkeys& engine, Clock clock) : hotkeys(engine), now(std::move(clock)) {}

    Callback onHotkeyPressed;
    Callback onHotkeyCancelled;
    Callback onHotkeyReleased;
    Callback onToggleTextMode;
    Callback onReferThis;
    Hotkeys& hotkeys;
    Clock now;
    // Set exactly while a voice press is under way: its presence is the state, its value serves
    // only to measure the hold.
    std::optional<std::chrono::steady_clock::time_point> keyPressStartTime;
    // Not cleared when a press ends, so it means something only while keyPressStartTime is set.
    bool toggledOn = false; // the press under way came from toggleVoice()
    double minimumHoldDuration = 0.5;
    std::optional<QString> mainHotkeyId;
    std::optional<QString> toggleTextModeBindingId;
    std::optional<QString> referThisId;
    std::optional<std::chrono::steady_clock::time_point> lastScreenShotTime;
    std::optional<int> lastScreenShotClipboardCount;
    double maximamWaitTimeForScreenshot = 60.0;
    Clipboard clipboard;
    ImageFit fit;

    bool alive = true;
    // Lets rebindMainHotkey() tell an invalid voice string from a binding that has not been made
    // yet.
    bool bound = false;

    // Calls a callback by value: it may replace itself, or destroy the manager, while it runs.
    static void call(const Callback& callback) {
        if (Callback copy = callback)
            copy();
    }

    // Handlers hold the manager weakly: once it is gone they do nothing.
    template <typename Body> static Hotkeys::Handler weakHandler(const std::shared_ptr<Impl>& impl, Body body) {
        return [weak = std::weak_ptr<Impl>(impl), body] {
            if (auto self = weak.lock(); self && self->alive)
                body(*self);
        };
    }

    static Hotkeys::Handler voiceDown(const std::shared_ptr<Impl>& impl, bool byToggle = false) {
        return weakHandler(impl, [byToggle](Impl& self) {
            // The cancel callback comes before every press, also when none was under way, so a
            // listener must accept a cancel with nothing to cancel.
            call(self.onHotkeyCancelled);
            if (!self.alive)
                return;
            // Set before the pressed callback, so that isVoiceToggledOn() and isVoiceKeyHeld()
            // already answer for the new press inside it.
            self.keyPressStartTime = self.now();
            self.toggledOn = byToggle;
            call(self.onHotkeyPressed);
        });
    }

    static Hotkeys::Handler voiceUp(const std::shared_ptr<Impl>& impl) {
        return weakHandler(impl, [](Impl& self) {
            // Cleared before any callback runs, so the callback sees no press under way. A key
            // release after toggleVoice() has ended the press finds no start and reports nothing.
            const auto start = self.keyPressStartTime;
            self.keyPressStartTime.reset();
            if (!start)
                return;
            const double held = std::chrono::duration<double>(self.now() - *start).count();
            // With the default of 0.5, a hold of 0.5 s is reported as released and one of 0.3 s as
            // cancelled.
            call(held >= self.minimumHoldDuration ? self.onHotkeyReleased : self.onHotkeyCancelled);
        });
    }

    static Hotkeys::Handler textMode(const std::shared_ptr<Impl>& impl) {
        return weakHandler(impl, [](Impl& self) { call(self.onToggleTextMode); });
    }

    static Hotkeys::Handler referThis(const std::shared_ptr<Impl>& impl) {
        return weakHandler(impl, [](Impl& self) { call(self.onReferThis); });
    }

    // The screenshot line is printed even when the manager is gone.
    static Hotkeys::Handler screenShot(const std::shared_ptr<Impl>& impl) {
        return [weak = std::weak_ptr<Impl>(impl)] {
            Log::line(QStringLiteral("Screenshot taken"));
            if (auto self = weak.lock(); self && self->alive) {
                // Noted at the key press, because lastScreenShot() expects the picture to arrive
                // on the clipboard afterwards. Without a changeCount function an older count is
                // dropped too.
                self->lastScreenShotTime = self->now();
                self->lastScreenShotClipboardCount =
                    self->clipboard.changeCount ? std::optional<int>(self->clipboard.changeCount()) : std::nullopt;
            }
        };
    }

    // Registers without an id; an invalid string leaves the binding unbound (nothing), so that a
    // later valid string registers it instead of rebinding an id that has no entry.
    std::optional<QString> registerBinding(const QString& keyCombo, Hotkeys::Handler down, Hotkeys::Handler up) {
        // The engine returns an id even for an invalid string, so only hasTrigger() tells whether
        // an entry exists.
        const QString id = hotkeys.registerHotkey(keyCombo, std::nullopt, std::move(down), std::move(up), false);
        return hotkeys.hasTrigger(id) ? std::optional<QString>(id) : std::nullopt;
    }
};

HotkeyManager::HotkeyManager() : HotkeyManager(Hotkeys::shared()) {}

HotkeyManager::HotkeyManager(Hotkeys& engine, Clock now)
    : d(std::make_shared<Impl>(engine, now ? std::move(now) : Clock(&std::chrono::steady_clock::now))),
      onHotkeyPressed(d->onHotkeyPressed), onHotkeyCancelled(d->onHotkeyCancelled),
      onHotkeyReleased(d->onHotkeyReleased), onToggleTextMode(d->onToggleTextMode), onReferThis(d->onReferThis) {}

// The triggers stay registered; their handlers do nothing once the manager is gone.
HotkeyManager::~HotkeyManager() {
    // A running handler still holds the Impl, so its weak pointer alone would not show that the
    // manager is gone; voiceDown() reads this flag between its two callbacks.
    d->alive = false;
}

void HotkeyManager::bindHotkeys(const QString& voiceShortcut, const QString& textModeShortcut,
                                const QString& referThisShortcut) {
    d->bound = true;
    d->mainHotkeyId = d->registerBinding(voiceShortcut, Impl::voiceDown(d), Impl::voiceUp(d));
    // Passes through, so that the desktop still receives the combination and can take the
    // screenshot.
    d->hotkeys.registerHotkey(QString::fromUtf8(screenShotCombination), std::nullopt, Impl::screenShot(d), {}, true);
    d->toggleTextModeBindingId = d->registerBinding(textModeShortcut, Impl::textMode(d), {});
    d->referThisId = d->registerBinding(referThisShortcut, Impl::referThis(d), {});
}

void HotkeyManager::updateToggleTextModeBinding(const QString& newKeyCombo) {
    // Rebinding keeps the id and the handlers; an invalid string leaves the old combination in
    // force.
    if (d->toggleTextModeBindingId)
        d->hotkeys.rebind(*d->toggleTextModeBindingId, newKeyCombo);
    else
        d->toggleTextModeBindingId = d->registerBinding(newKeyCombo, Impl::textMode(d), {});
}

void HotkeyManager::updateReferThisinding(const QString& newKeyCombo) {
    if (d->referThisId)
        d->hotkeys.rebind(*d->referThisId, newKeyCombo);
    else
        d->referThisId = d->registerBinding(newKeyCombo, Impl::referThis(d), {});
}

void HotkeyManager::rebindMainHotkey(const QString& to) {
    if (d->mainHotkeyId)
        d->hotkeys.rebind(*d->mainHotkeyId, to);
    else if (d->bound) // the voice string given at binding was invalid
        d->mainHotkeyId = d->registerBinding(to, Impl::voiceDown(d), Impl::voiceUp(d));
    // Before binding nothing happens: the service binds the stored key when it starts.
}

void HotkeyManager::toggleVoice() {
    if (!d->keyPressStartTime) {
        // Runs the key's own handler directly, so a toggled press gives the same cancel and
        // pressed callbacks.
        Impl::voiceDown(d, true)();
        return;
    }
    // The minimum hold does not apply here: a press ended after 0.1 s is still reported as
    // released, also when the key began it.
    d->keyPressStartTime.reset();
    Impl::call(d->onHotkeyReleased);
}

bool HotkeyManager::isVoiceToggledOn() const {
    return d->keyPressStartTime.has_value();
}

bool HotkeyManager::isVoiceKeyHeld() const {
    return d->keyPressStartTime.has_value() && !d->toggledOn;
}

void HotkeyManager::start() {
    d->hotkeys.start();
}

void HotkeyManager::pause() {
    d->hotkeys.pause();
}

void HotkeyManager::resume() {
    d->hotkeys.resume();
}

bool HotkeyManager::isValidKeyCombo(const QString& keyCombo) {
    return Hotkeys::parseTrigger(keyCombo).has_value();
}

bool HotkeyManager::isCombinationTaken(const QString& keyCombo) const {
    // An answer the engine cannot give counts as not taken.
    return d->hotkeys.isTakenElsewhere(keyCombo).value_or(false);
}

void HotkeyManager::setClipboard(Clipboard clipboard, ImageFit fit) {
    d->clipboard = std::move(clipboard);
    d->fit = std::move(fit);
}

std::optional<QImage> HotkeyManager::lastScreenShot() const {
    // If the count was 41 at the key press, only 42 is accepted: 41 means nothing has arrived yet,
    // 43 that something else followed.
    if (!d->lastScreenShotClipboardCount || !d->clipboard.changeCount || !d->clipboard.image)
        return std::nullopt;
    // The screenshot and nothing else has been put on the clipboard since the combination.
    if (d->clipboard.changeCount() != *d->lastScreenShotClipboardCount + 1)
        return std::nullopt;
    if (!d->lastScreenShotTime)
        return std::nullopt;
    // At 59.9 s the screenshot is still offered, at 60 s no longer.
    if (std::chrono::duration<double>(d->now() - *d->lastScreenShotTime).count() >= d->maximamWaitTimeForScreenshot)
        return std::nullopt;
    const QImage image = d->clipboard.image();
    if (image.isNull())
        return std::nullopt;
    // When fitting gives nothing, the image is returned as it came from the clipboard.
    if (d->fit) {
        if (std::optional<QImage> fitted = d->fit(image, 800))
            return fitted;
    }
    return image;
}

} // namespace Tapwire
