#include "session/RequestScreenShot.h"

#include "Trellin/Trellin.h"

#include "linux/PortalScreenshot.h"
#include "platform/DesktopSession.h"
#include "platform/Pasteboard.h"

namespace {
// The portal is held until it has answered, even by a service that has gone.
QCoro::Task<std::optional<QImage>> portalScreenShot(std::shared_ptr<PortalScreenshot> portal) {
    auto taking = portal->take();
    co_return co_await taking;
}
} // namespace

RequestScreenShot::RequestScreenShot(Pasteboard& pasteboard, Caught caught, Taker taker)
    : m_pasteboard(pasteboard), m_caught(std::move(caught)), m_taker(std::move(taker)) {}

RequestScreenShot::~RequestScreenShot() {
    *m_alive = false;
}

RequestScreenShot::Taker RequestScreenShot::desktopTaker() {
    const DesktopSession::Kind desktop = DesktopSession::current();
    if ((desktop != DesktopSession::Kind::gnomeWayland && desktop != DesktopSession::Kind::sway &&
         desktop != DesktopSession::Kind::plasma) ||
        !PortalScreenshot::availableHere())
        return {};
    auto portal = std::make_shared<PortalScreenshot>();
    return [portal] { return portalScreenShot(portal); };
}

void RequestScreenShot::begin() {
    m_last.reset();
    m_run = std::make_shared<Run>();
    fetch(m_run);
}

QCoro::Task<> RequestScreenShot::fetch(std::shared_ptr<Run> run) {
    std::weak_ptr<bool> alive = m_alive;
    const auto reading = m_pasteboard.prefetch();
    co_await reading;
    if (auto a = alive.lock(); !a || !*a)
        co_return;
    run->readingClipboard = false;
    if (m_run != run)
        co_return; // a later request reads its own
    m_last = m_caught ? m_caught() : std::nullopt;
    if (m_last || !m_taker) {
        m_run.reset();
        co_return;
    }
    auto taking = m_taker();
    const std::optional<QImage> image = co_await taking;
    if (auto a = alive.lock(); !a || !*a)
        co_return;
    // A later request has begun and takes its own.
    if (m_run != run)
        co_return;
    m_run.reset();
    if (image && !image->isNull()) {
        const std::optional<QImage> fitted = Trellin::fitToSize(*image, fitSize);
        m_last = fitted ? *fitted : *image;
    }
}
