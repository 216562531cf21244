/*
 * Writes each line to the installed sink or, without one, to stdout. One mutex guards both
 * functions and stays locked while a sink runs, so a sink must not log or replace itself.
 */
#include "Log.h"

#include <cstdio>
#include <mutex>

namespace Tapwire {

namespace {
std::mutex& logMutex() {
    static std::mutex m;
    return m;
}
Log::Sink& currentSink() {
    static Log::Sink sink;
    return sink;
}
} // namespace

void Log::line(const QString& text) {
    std::lock_guard lock(logMutex());
    if (auto& sink = currentSink()) {
        sink(text);
        return;
    }
    const QByteArray utf8 = text.toUtf8();
    std::fwrite(utf8.constData(), 1, static_cast<size_t>(utf8.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

Log::Sink Log::setSink(Sink sink) {
    std::lock_guard lock(logMutex());
    Sink previous = std::move(currentSink());
    currentSink() = std::move(sink);
    return previous;
}

} // namespace Tapwire
