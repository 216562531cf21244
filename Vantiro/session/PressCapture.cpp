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

void PressCapture::begin(Copy copy) {
    dropRun();
    m_run = std::make_shared<Run>();
    m_run->copyAtRelease = copy == Copy::atRelease;
    // The request waits from the press on: the copy comes only after the release, which also ends
    // the listening.
    if (m_run->copyAtRelease)
        m_focus.busy = true;
    capture(m_run);
}

void PressCapture::voiceKeyReleased() {
    if (m_run)
        m_run->released = true;
}

void PressCapture::voiceKeyCancelled() {
    if (m_run && m_run->waiting())
        dropRun();
}

void PressCapture::dropRun() {
    if (!m_run)
        return;
    // Its request no longer waits for a capture that will not come.
    if (m_run->copyAtRelease && !m_run->capturing)
        m_focus.busy = false;
    *m_run->cancelled = true;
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
    while (run->waiting()) {
        co_await QCoro::sleepFor(releasePollInterval);
        if (auto a = alive.lock(); !a || !*a)
            co_return;
    }
    if (run->copyAtRelease && *run->cancelled)
        co_return;
    if (copyEnabled)
        m_focus.postCopyKeystroke();
    // Tasks are named before they are awaited: GCC 12 destroys temporaries of a co_await expression twice.
    const auto wait = cancellableWait(m_copyDelay, run->cancelled);
    co_await wait;
    if (auto a = alive.lock(); !a || !*a)
        co_return;
    run->capturing = true;
    const auto capturing = m_focus.captureSelection();
    co_await capturing;
}
