#pragma once

#include <QObject>

// A diagnostic for the GUI thread: with VANTIRO_STALL_MONITOR=<milliseconds> in the environment,
// a timer on the thread notes how late each of its ticks comes, and every lateness of at least
// that many milliseconds is printed as "⏱ GUI stall: <n> ms". With VANTIRO_STALL_HEARTBEAT=<ms>
// as well, the same timer prints "⏱ GUI heartbeat <n>" (numbered from 1) at most that often, so a
// witness outside the process sees the thread serving its events while a peer is slow. Off (and
// free) otherwise.
namespace StallMonitor {
// Starts the monitor on the calling thread when the environment asks for it.
void startIfAsked(QObject* parent);
} // namespace StallMonitor
