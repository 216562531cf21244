#pragma once

#include "Tapwire/Export.h"

#include <QImage>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace Tapwire {

class Hotkeys;

// The application's hotkeys: the hold-to-talk voice key, the text-mode and refer-this
// combinations, and the system screenshot combination, which is watched and let through so the
// screenshot it leaves on the clipboard can go with the next request. Used on the main thread;
// every callback arrives on the main thread.
class TAPWIRE_EXPORT HotkeyManager {
    struct Impl;
    std::shared_ptr<Impl> d;

public:
    using Callback = std::function<void()>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // The application's general pasteboard, as the screenshot check reads it: its change count
    // (one count for the whole process) and the image on it (null when there is none).
    struct Clipboard {
        std::function<int()> changeCount;
        std::function<QImage()> image;
    };
    // The outside image library's fit, handed in by the application (a framework links nothing
    // of ours): the image fitted into a square box of the given side, or nothing.
    using ImageFit = std::function<std::optional<QImage>(const QImage& image, int side)>;

    HotkeyManager();
    // On another engine and clock (tests).
    explicit HotkeyManager(Hotkeys& engine, Clock now = {});
    ~HotkeyManager();
    HotkeyManager(const HotkeyManager&) = delete;
    HotkeyManager& operator=(const HotkeyManager&) = delete;

    Callback& onHotkeyPressed;   // the voice key went down (after onHotkeyCancelled)
    Callback& onHotkeyCancelled; // every voice key-down, and a voice key-up held under 0.5 s
    Callback& onHotkeyReleased;  // a voice key-up held 0.5 s or longer
    Callback& onToggleTextMode;
    Callback& onReferThis;

    void bindHotkeys(const QString& voiceShortcut, const QString& textModeShortcut, const QString& referThisShortcut);
    void updateToggleTextModeBinding(const QString& newKeyCombo);
    void updateReferThisinding(const QString& newKeyCombo);
    void rebindMainHotkey(const QString& to);

    // The voice key as a command that a desktop keybinding runs, where no key can be seen held:
    // the first toggle acts as the key going down, the next as its release after a hold, so the
    // request goes out whatever time lay between them.
    void toggleVoice();
    bool isVoiceToggledOn() const;
    // The voice key is down on the keyboard now: pressed there, not toggled on by the command.
    bool isVoiceKeyHeld() const;

    // Starts the keyboard tap; the first call waits for it at most one second.
    void start();
    void pause();
    void resume();

    // Whether another X client holds this combination, so that binding it here would fire in both
    // places. False when that cannot be told (an invalid string, the keyboard not started).
    bool isCombinationTaken(const QString& keyCombo) const;
    // Whether the engine can bind this key-combination string at all.
    static bool isValidKeyCombo(const QString& keyCombo);

    // Where screenshots are looked for. Until it is set no screenshot is handed out; without a
    // fit the image comes as read.
    void setClipboard(Clipboard clipboard, ImageFit fit = {});
    // The screenshot the screenshot combination put on the clipboard, fitted to 800, while it is
    // less than a minute old and nothing else has been copied since.
    std::optional<QImage> lastScreenShot() const;

    static constexpr const char* screenShotCombination = "⌘ ⌃ ⇧ 4";
};

} // namespace Tapwire
