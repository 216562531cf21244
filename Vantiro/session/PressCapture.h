#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

class Focus;

// The capture of one voice press: the front window, the pasteboard's earlier text kept, the copy
// keystroke when the application's Copy item is enabled, and the selection it copies. A newer
// press cancels the wait of the one before. Main thread only.
// Where the desktop ends its hold of the voice key at any key let go (KDE's global shortcuts), a
// copy keystroke while the key is down would end the turn: the copy then waits for the release.
// `clipboardBusy`: another read of the clipboard for this request is still under way; the
// capture clears the clipboard only after it.
class PressCapture {
public:
    PressCapture(Focus& focus, std::chrono::milliseconds copyDelay, std::function<bool()> clipboardBusy = {});
    static constexpr std::chrono::milliseconds busyPollInterval{10};
    static constexpr std::chrono::milliseconds releasePollInterval{10};
    ~PressCapture();
    PressCapture(const PressCapture&) = delete;
    PressCapture& operator=(const PressCapture&) = delete;

    enum class Copy { atPress, atRelease };
    void begin(Copy copy = Copy::atPress);
    // The voice key was let go after a hold: a capture waiting for it copies now.
    void voiceKeyReleased();
    // The press came to nothing: a capture still waiting for the release ends without copying.
    void voiceKeyCancelled();

private:
    // Cancelling it only shortens its wait for the copy.
    struct Run {
        std::shared_ptr<bool> cancelled = std::make_shared<bool>(false);
        bool copyAtRelease = false;
        bool released = false;
        bool capturing = false;
        bool waiting() const { return copyAtRelease && !released && !*cancelled; }
    };
    void dropRun();
    QCoro::Task<> capture(std::shared_ptr<Run> run);

    Focus& m_focus;
    const std::chrono::milliseconds m_copyDelay;
    std::function<bool()> m_clipboardBusy;
    std::shared_ptr<Run> m_run;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
