#pragma once

#include <QObject>

#include <atomic>

namespace Tapwire {

// Counts the changes of the clipboard (ours and other applications'), so a caller can tell that
// exactly one thing was copied since it looked. Created and used on the main thread.
class ClipboardWatch : public QObject {
    Q_OBJECT
public:
    static ClipboardWatch& instance();
    int changeCount() const { return m_changeCount.load(); }

private:
    ClipboardWatch();
    std::atomic<int> m_changeCount{0};
};

} // namespace Tapwire
