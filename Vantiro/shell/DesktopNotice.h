#pragma once

#include <QString>

// A short message in the desktop's notification area, for a process that has no window of its own
// to say it in (a key bound to 'Vantiro --toggle' shows nothing else). Waits at most
// `answerTimeoutMs` for the notification server; false when none took it.
namespace DesktopNotice {

constexpr int answerTimeoutMs = 2000;

bool post(const QString& summary, const QString& body);
// The same without waiting for the server, for the running program's own thread.
void postWithoutWaiting(const QString& summary, const QString& body);

} // namespace DesktopNotice
