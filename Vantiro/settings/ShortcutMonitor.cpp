/*
 * Records a key combination and turns it into a system-wide hot key. startRecording() creates a
 * key watcher and a timeout; the watcher feeds handleEvent(), which keeps currentShortcut in step
 * with the keys held. The first key pressed with a usable modifier goes to registerHotKey(), and
 * success ends the recording. From then on a press of the hot key reaches shortcutHandler through
 * eventHandler().
 */
#include "settings/ShortcutMonitor.h"

#include <Tapwire/KeyMap.h>
#include <Tapwire/SystemHotKeys.h>

#include <QPointer>
#include <QTimer>

namespace {
// The monitor constructed last, or null.
QPointer<ShortcutMonitor> currentMonitor;

// True for an empty text as well, since no character speaks against it.
bool onlyControlCharacters(const QString& text) {
    for (QChar c : text) {
        if (c.category() != QChar::Other_Control)
            return false;
    }
    return true;
}
} // namespace

// Rebuilds the whole set, so it has to run after each change to modifierFlags or key. Command and
// Shift with key "k" give ⌘, ⇧ and k; being a set, it keeps no order.
void Shortcut::updateSymbols() {
    using namespace Tapwire::EventFlags;
    currentSymbols.clear();
    if (modifierFlags & command)
        currentSymbols.insert(QStringLiteral("⌘"));
    if (modifierFlags & alternate)
        currentSymbols.insert(QStringLiteral("⌥"));
    if (modifierFlags & control)
        currentSymbols.insert(QStringLiteral("⌃"));
    if (modifierFlags & shift)
        currentSymbols.insert(QStringLiteral("⇧"));
    if (modifierFlags & secondaryFn)
        currentSymbols.insert(QStringLiteral("fn"));
    if (!key.isEmpty())
        currentSymbols.insert(key);
}

// fn has no bit in this mask and is dropped. Command with Shift gives 0x100 | 0x200 = 0x300.
std::uint32_t carbonModifiers(Tapwire::CGEventFlags flags) {
    using namespace Tapwire::EventFlags;
    std::uint32_t mask = 0;
    if (flags & command)
        mask |= 0x100;
    if (flags & shift)
        mask |= 0x200;
    if (flags & alternate)
        mask |= 0x800;
    if (flags & control)
        mask |= 0x1000;
    return mask;
}

// "VTRO" gives 0x5654524F. An empty text gives 0, and beyond four bytes the earliest are shifted
// out.
std::uint32_t fourCharCode(const QString& text) {
    std::uint32_t code = 0;
    // The cast to an unsigned byte matters for non-ASCII text: a negative char would be
    // sign-extended and overwrite the higher bytes.
    for (char byte : text.toUtf8())
        code = (code << 8) | static_cast<std::uint8_t>(byte);
    return code;
}

// Rejecting control characters sends a text such as "\r" to the specialKeySymbols() lookup in
// handleKeyDown(), which has a visible symbol for it.
std::optional<QString> KeyboardLayout::character(std::uint16_t keyCode) {
    const std::uint8_t xKeycode = Tapwire::KeyMap::xKeycode(keyCode);
    if (!xKeycode)
        return std::nullopt;
    const QString text = Tapwire::KeyMap::keysymText(xKeycode, 0);
    if (text.isEmpty() || onlyControlCharacters(text))
        return std::nullopt;
    return text;
}

const std::map<QString, QString>& ShortcutMonitor::specialKeySymbols() {
    static const std::map<QString, QString> table{
        {QStringLiteral(" "), QStringLiteral("Space")}, {QStringLiteral("\r"), QStringLiteral("↩")},
        {QString(QChar(0x0001)), QStringLiteral("⌫")},  {QStringLiteral("\t"), QStringLiteral("⇥")},
        {QString(QChar(0x001B)), QStringLiteral("⎋")},
    };
    return table;
}

ShortcutMonitor::ShortcutMonitor(QObject* parent) : QObject(parent) {
    currentMonitor = this;
}

ShortcutMonitor::~ShortcutMonitor() {
    // The registered hot key stays; its handler finds no monitor and does nothing.
    m_eventHandlerRef = false;
    // With two monitors, destroying the older one must not unset the newer.
    if (currentMonitor == this)
        currentMonitor = nullptr;
}

ShortcutMonitor* ShortcutMonitor::current() {
    return currentMonitor;
}

// Calling this during a recording keeps the watcher and starts the wait again from the beginning.
void ShortcutMonitor::startRecording() {
    isRecording = true;
    if (!m_globalMonitor)
        m_globalMonitor = std::make_unique<Tapwire::KeyWatcher>([this](const Tapwire::KeyEvent& e) { handleEvent(e); });
    if (!m_completionTimer) {
        m_completionTimer = new QTimer(this);
        m_completionTimer->setSingleShot(true);
        connect(m_completionTimer, &QTimer::timeout, this, [this] {
            isRecording = false;
            stopMonitoring();
            Q_EMIT changed();
        });
    }
    // The delay is in seconds and the timer takes milliseconds: 10.0 becomes 10000. It is read at
    // each start, so a new value applies from the next recording.
    m_completionTimer->start(static_cast<int>(completionDelay * 1000));
    Q_EMIT changed();
}

void ShortcutMonitor::handleEvent(const Tapwire::KeyEvent& event) {
    // This also protects the result: once a combination is registered, the release of its keys is
    // ignored and currentShortcut keeps it.
    if (!isRecording)
        return;
    switch (event.type) {
    case Tapwire::EventType::flagsChanged:
        currentShortcut.modifierFlags = event.flags;
        currentShortcut.updateSymbols();
        break;
    case Tapwire::EventType::keyUp:
        handleKeyUp(event);
        break;
    case Tapwire::EventType::keyDown:
        handleKeyDown(event);
        break;
    case Tapwire::EventType::other:
        return;
    }
    Q_EMIT changed();
}

// With Command held, pressing K stores the key's text and code and tries to register the pair. If
// that is refused the recording goes on, so another combination can be tried until the timeout.
void ShortcutMonitor::handleKeyDown(const Tapwire::KeyEvent& event) {
    currentShortcut.modifierFlags = event.flags;
    currentShortcut.updateSymbols();
    // A modifier alone just updates the symbols. Negative codes are turned away before the cast to
    // 16 bits below, which would make them look like real keys.
    if (modifierKeyCodes.contains(event.keyCode) || event.keyCode < 0)
        return;
    const auto keyCode = static_cast<std::uint16_t>(event.keyCode);
    QString keyText;
    if (const std::optional<QString> character = KeyboardLayout::character(keyCode)) {
        keyText = *character;
    } else {
        const std::uint8_t xKeycode = Tapwire::KeyMap::xKeycode(event.keyCode);
        const QString characters =
            Tapwire::KeyMap::characters(event.keyCode, xKeycode, event.flags & Tapwire::EventFlags::shift);
        const auto special = specialKeySymbols().find(characters);
        // A key with neither a text nor a symbol is ignored, leaving the modifiers updated.
        if (special == specialKeySymbols().end())
            return;
        keyText = special->second;
    }
    currentShortcut.key = keyText;
    currentShortcut.keyCode = keyCode;
    currentShortcut.updateSymbols();

    using namespace Tapwire::EventFlags;
    // At least one of the four main modifiers is required, Shift alone being enough; fn alone is
    // not. isRecording is tested again because this method can be called directly.
    if (currentShortcut.currentSymbols.isEmpty() || currentShortcut.key.isEmpty() ||
        !(currentShortcut.modifierFlags & (command | alternate | control | shift)) || !isRecording)
        return;
    if (!registerHotKey())
        return;
    isRecording = false;
    stopMonitoring();
    if (m_completionTimer)
        m_completionTimer->stop();
}

void ShortcutMonitor::handleKeyUp(const Tapwire::KeyEvent& event) {
    // Releasing some other key leaves the recorded one in place.
    if (!modifierKeyCodes.contains(event.keyCode) && event.keyCode == currentShortcut.keyCode) {
        currentShortcut.key.clear();
        currentShortcut.keyCode = 0;
        currentShortcut.updateSymbols();
    }
    currentShortcut.modifierFlags = event.flags;
    currentShortcut.updateSymbols();
}

// A hot key can fire after its monitor is gone, and the QPointer captured at registration then
// arrives here as null.
void ShortcutMonitor::eventHandler(ShortcutMonitor* monitor) {
    if (monitor && monitor->m_eventHandlerRef && monitor->shortcutHandler)
        monitor->shortcutHandler();
}

void ShortcutMonitor::installEventHandler() {
    m_eventHandlerRef = true;
}

// The previous hot key is given up first, so a monitor holds at most one, and none after a
// refusal.
bool ShortcutMonitor::registerHotKey() {
    if (m_hotKeyRef) {
        Tapwire::HotKeyRegistrar::unregisterHotKey(*m_hotKeyRef);
        m_hotKeyRef.reset();
    }
    if (!m_eventHandlerRef)
        installEventHandler();
    QString id;
    const auto status = Tapwire::HotKeyRegistrar::registerHotKey(
        currentShortcut.keyCode, currentShortcut.modifierFlags,
        [monitor = QPointer<ShortcutMonitor>(this)] { eventHandler(monitor); }, &id);
    if (status != Tapwire::HotKeyRegistrar::Status::registered) {
        // The holder's name is not known on X11: only that another client has it.
        showConflictAlert = status == Tapwire::HotKeyRegistrar::Status::taken;
        conflictingApp.reset();
        return false;
    }
    showConflictAlert = false;
    m_hotKeyRef = id;
    m_hotKeyCode = currentShortcut.keyCode;
    m_hotKeyModifiers = carbonModifiers(currentShortcut.modifierFlags);
    m_hotKeyID = {fourCharCode(signature), currentShortcut.keyCode};
    return true;
}

// Dropping the watcher is also what makes the next startRecording() create a new one.
void ShortcutMonitor::stopMonitoring() {
    m_localMonitor.reset();
    m_globalMonitor.reset();
}
