/*
 * Prints whole lines to the installed sink or, without one, to stdout as UTF-8, flushed after each
 * line.
 */
#include "platform/Console.h"

#include <cstdio>
#include <mutex>

namespace {
std::mutex& consoleMutex() {
    static std::mutex m;
    return m;
}
Console::Sink& currentSink() {
    static Console::Sink sink;
    return sink;
}
} // namespace

void Console::line(const QString& text) {
    std::lock_guard lock(consoleMutex());
    // A sink must not call back into Console: it runs with this non-recursive mutex held.
    if (auto& sink = currentSink()) {
        sink(text);
        return;
    }
    const QByteArray utf8 = text.toUtf8();
    std::fwrite(utf8.constData(), 1, static_cast<size_t>(utf8.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

Console::Sink Console::setSink(Sink sink) {
    std::lock_guard lock(consoleMutex());
    Sink previous = std::move(currentSink());
    currentSink() = std::move(sink);
    return previous;
}
