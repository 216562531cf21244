#pragma once

#include <QDeadlineTimer>
#include <QtGlobal>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <chrono>
#include <functional>

// A paste counts once its target has read what it pastes, where the selection's owner (us) can
// see the read: on X11 as a request of the target's client, through data control as the
// compositor's request for our data.
namespace PasteRead {

// How long a target may take to read once the keystroke went out: a slow application's first
// paste, well beyond a keystroke's way through the server.
constexpr std::chrono::milliseconds limit{3000};

// True once `reads()` is no longer `before`; false when `within` passed first.
inline QCoro::Task<bool> seen(std::function<quint64()> reads, quint64 before, std::chrono::milliseconds within) {
    const QDeadlineTimer deadline(within);
    while (reads() == before) {
        if (deadline.hasExpired())
            co_return false;
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
    }
    co_return true;
}

} // namespace PasteRead
