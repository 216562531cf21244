#pragma once

#include <Tapwire/KeyEvent.h>

#include <QObject>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

class QTimer;
namespace Tapwire {
class KeyWatcher;
}

// The combination a ShortcutMonitor is recording.
struct Shortcut {
    QSet<QString> currentSymbols;
    Tapwire::CGEventFlags modifierFlags = 0;
    QString key;
    std::uint16_t keyCode = 0;

    void updateSymbols();
    bool operator==(const Shortcut&) const = default;
};

// The Carbon modifier mask of a flag set: Command 0x100, Shift 0x200, Option 0x800, Control 0x1000.
std::uint32_t carbonModifiers(Tapwire::CGEventFlags flags);
// The UTF-8 bytes of a short text packed into 32 bits, the first byte highest.
std::uint32_t fourCharCode(const QString& text);

namespace KeyboardLayout {
// The text the key gives on the current layout with no modifier: its level-0 keysym's text;
// nothing when there is none or it is only control characters.
std::optional<QString> character(std::uint16_t keyCode);
} // namespace KeyboardLayout

// Records a combination from the keys the user holds and registers it as a system-wide hot key
// that runs shortcutHandler. It watches the keyboard through Tapwire's system-wide watcher (which
// serves as both the local and the global monitor here) and registers through Tapwire's
// registrar. Nothing in the application creates one.
class ShortcutMonitor : public QObject {
    Q_OBJECT
public:
    static inline const std::set<std::int64_t> modifierKeyCodes{54, 55, 56, 57, 58, 59, 60, 61, 62, 63};
    static const std::map<QString, QString>& specialKeySymbols();
    static constexpr double defaultCompletionDelay = 10.0; // seconds a recording waits for a combination
    static inline const QString signature = QStringLiteral("VTRO");

    explicit ShortcutMonitor(QObject* parent = nullptr);
    ~ShortcutMonitor() override;

    Shortcut currentShortcut;
    bool isRecording = false;
    bool showConflictAlert = false;
    std::optional<QString> conflictingApp;
    double completionDelay = defaultCompletionDelay;
    std::function<void()> shortcutHandler;

    // The process's monitor, while it lives.
    static ShortcutMonitor* current();

    // Starts watching the keys; a recording ends when a combination is registered or after
    // completionDelay seconds.
    void startRecording();
    void handleEvent(const Tapwire::KeyEvent& event);
    void handleKeyDown(const Tapwire::KeyEvent& event);
    void handleKeyUp(const Tapwire::KeyEvent& event);
    bool registerHotKey();
    void installEventHandler();
    void stopMonitoring();

    // The registered hot key: key code, Carbon modifiers and identifier (signature, id).
    bool hasHotKey() const { return m_hotKeyRef.has_value(); }
    std::uint16_t hotKeyCode() const { return m_hotKeyCode; }
    std::uint32_t hotKeyModifiers() const { return m_hotKeyModifiers; }
    std::pair<std::uint32_t, std::uint32_t> hotKeyID() const { return m_hotKeyID; }
    bool hasEventHandler() const { return m_eventHandlerRef; }
    bool isMonitoring() const { return m_globalMonitor != nullptr; }

Q_SIGNALS:
    void changed();

private:
    // What a pressed hot key runs.
    static void eventHandler(ShortcutMonitor* monitor);

    std::unique_ptr<Tapwire::KeyWatcher> m_localMonitor; // never set: the global one sees this process's keys too
    std::unique_ptr<Tapwire::KeyWatcher> m_globalMonitor;
    std::optional<QString> m_hotKeyRef;
    std::uint16_t m_hotKeyCode = 0;
    std::uint32_t m_hotKeyModifiers = 0;
    std::pair<std::uint32_t, std::uint32_t> m_hotKeyID{0, 0};
    QTimer* m_completionTimer = nullptr;
    bool m_eventHandlerRef = false;
};
