#pragma once

#include "platform/Clock.h"

#include <QDateTime>
#include <QTimeZone>

namespace testsupport {

// A clock that stands still at 1 March 2024, 09:05 UTC until a test moves it.
class SettableClock final : public Clock {
public:
    QDateTime moment{QDate(2024, 3, 1), QTime(9, 5), QTimeZone::utc()};
    QDateTime now() const override { return moment; }
    void advance(double seconds) { moment = moment.addMSecs(qint64(seconds * 1000)); }
};

} // namespace testsupport
