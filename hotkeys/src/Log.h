#pragma once

#include "Tapwire/Export.h"

#include <QString>

#include <functional>

namespace Tapwire {

// Tapwire's console lines. They go to stdout unless a test has installed a sink; any thread may
// write (the tap thread reports grab and connection trouble).
class TAPWIRE_EXPORT Log {
public:
    using Sink = std::function<void(const QString& line)>;

    static void line(const QString& text);
    // Installs a sink; an empty function restores stdout. Returns the previous sink.
    static Sink setSink(Sink sink);
};

} // namespace Tapwire
