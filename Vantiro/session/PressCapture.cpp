#include "session/PressCapture.h"

#include "focus/Focus.h"

#include <qcoro/qcorotimer.h>

namespace {
// A wait that ends after `duration` or as soon as `cancelled` is set, whichever comes first.
QCoro::Task<> cancellableWait(std::chrono::milliseconds duration, std::shared_ptr<bool> cancelled) {
    constexpr std::chrono::milliseconds step{10};
    auto waited = std::chrono::milliseconds::zero();
    while (waited < duration && !*cancelled) {
        co_await QCoro::sleepFor(std::min(step, duration - waited));
        waited += step;
    }
}
} // namespace

PressCapture::PressCapture(Focus& focus, std::chrono::milliseconds copyDelay, std::function<bool()> clipboardBusy)
    : m_focus(focus), m_copyDelay(copyDelay), m_clipboardBusy(std::move(clipboardBusy)) {}

PressCapture::~PressCapture() {
    *m_alive = false;
}

void PressCapture::begin() {
    if (m_run)
        *m_run->cancelled = true;
    m_run = std::make_shared<Run>();
    capture(m_run);
}

QCoro::Task<> PressCapture::capture(std::shared_ptr<Run> run) {
    std::weak_ptr<bool> alive = m_alive;
    m_focus.captureFrontmostWindow();
    while (m_clipboardBusy && m_clipboardBusy()) {
        co_await QCoro::sleepFor(busyPollInterval);
        if (auto a = alive.lock(); !a || !*a)
            co_return;
    }
    const auto preparing = m_focus.prepareClipboard();
    co_await preparing;
    if (auto a = alive.lock(); !a || !*a || *run->cancelled)
        co_return;
    const auto probing = m_focus.isMenuItemEnabled(QStringLiteral("Copy"));
    const bool copyEnabled = co_await probing;
    if (auto a = alive.lock(); !a || !*a || *run->cancelled)
        co_return;
    if (copyEnabled)
        m_focus.postCopyKeystroke();
    // Tasks are named before they are awaited: GCC 12 destroys temporaries of a co_await expression twice.
    const auto wait = cancellableWait(m_copyDelay, run->cancelled);
    co_await wait;
    if (auto a = alive.lock(); !a || !*a)
        co_return;
    const auto capturing = m_focus.captureSelection();
    co_await capturing;
}
