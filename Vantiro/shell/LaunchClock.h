#pragma once

#include <QByteArray>

#include <chrono>
#include <optional>

// The time since the kernel started this process, so that waits counted from the launch include
// the loading of the program and its libraries.
namespace LaunchClock {

// The start time field (22nd) of a /proc/<pid>/stat line, in clock ticks since boot; nothing when
// the line cannot be read. The command name in parentheses may itself hold blanks and ')'.
std::optional<long long> startTicks(const QByteArray& statLine);

// How long ago this process started, at least: the kernel keeps the start in whole clock ticks, so
// the tick's end is taken. Nothing when /proc cannot be read.
std::optional<std::chrono::milliseconds> sinceProcessStart();

} // namespace LaunchClock
