#pragma once

#include <QObject>

// A diagnostic for the GUI thread: with VANTIRO_STALL_MONITOR=<milliseconds> in the environment,
// a timer on the thread notes how late each of its ticks comes, and every lateness of at least
// that many milliseconds is printed as "⏱ GUI stall: <n> ms". Off (and free) otherwise.
namespace StallMonitor {
// Starts the monitor on the calling thread when the environment asks for it.
void startIfAsked(QObject* parent);
} // namespace StallMonitor
