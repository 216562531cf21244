#pragma once

#include <QString>

#include <functional>

// The one writer of the assistant's console lines (emoji markers, component prefixes, framed
// blocks). Everything goes to stdout unless a test has installed a sink to capture it.
class Console {
public:
    using Sink = std::function<void(const QString& line)>;

    static void line(const QString& text);
    // Installs a sink; an empty function restores stdout. Returns the previous sink.
    static Sink setSink(Sink sink);
};
