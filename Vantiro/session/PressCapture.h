#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

class Focus;

// The capture of one voice press: the front window, the pasteboard's earlier text kept, the copy
// keystroke when the application's Copy item is enabled, and the selection it copies. A newer
// press cancels the wait of the one before. Main thread only.
class PressCapture {
public:
    PressCapture(Focus& focus, std::chrono::milliseconds copyDelay);
    ~PressCapture();
    PressCapture(const PressCapture&) = delete;
    PressCapture& operator=(const PressCapture&) = delete;

    void begin();

private:
    // Cancelling it only shortens its wait for the copy.
    struct Run {
        std::shared_ptr<bool> cancelled = std::make_shared<bool>(false);
    };
    QCoro::Task<> capture(std::shared_ptr<Run> run);

    Focus& m_focus;
    const std::chrono::milliseconds m_copyDelay;
    std::shared_ptr<Run> m_run;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
