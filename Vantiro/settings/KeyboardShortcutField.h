#pragma once

#include "common/UserSettings.h"

#include <Tapwire/KeyEvent.h>

#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>

namespace Tapwire {
class KeyWatcher;
}

class QKeyEvent;
class QLabel;
class QPushButton;
class VantiroService;

// One settings row that shows a recorded key combination, records a new one or goes back to the
// default. While it records, the hotkeys are paused (their grabs lifted) so the keys reach this
// window; keys are caught by an application-wide event filter that acts only while the row's
// window is the active one.
class KeyboardShortcutField : public QWidget {
    Q_OBJECT
public:
    KeyboardShortcutField(VantiroService& service, KeyboardShorcutType keyboardShorcutType, QWidget* parent = nullptr);
    ~KeyboardShortcutField() override;

    bool isRecording() const { return m_isRecording; }
    const KeyboardShorcutType& keyboardShorcutType() const { return m_keyboardShorcutType; }
    QString currentShortcut() const { return m_currentShortcut; }
    // Why the last key was not taken ("" when it was, or nothing was pressed).
    QString refusal() const { return m_refusal; }
    bool hasKeyMonitor() const { return m_eventMonitor != nullptr; }

    QLabel* shortcutLabel() const { return m_shortcutLabel; }
    QPushButton* recordButton() const { return m_recordButton; }
    QPushButton* resetButton() const { return m_resetButton; }

    static QString label(KeyboardShorcutType::Case kind);
    static QString defaultBinding(KeyboardShorcutType::Case kind);

    void updateHotkeyPause();
    void toggleRecording();
    void installKeyMonitor();
    void removeKeyMonitor();
    // True when the event was taken and must not reach the window.
    bool handleKeyDown(QKeyEvent* event);
    void resetToDefault();

    // The combination text a key-down makes, or nothing when it has none of the four modifiers or
    // is a modifier key itself. Trimmed and lower-cased; may end in no key name at all.
    static std::optional<QString> combinationText(QKeyEvent* event);
    static std::optional<QString> combinationText(std::int64_t keyCode, std::uint8_t xKeycode,
                                                  Tapwire::CGEventFlags flags);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    class KeyMonitor;

    bool refuseIfTaken(const QString& text);
    void watchedKey(const Tapwire::KeyEvent& event);
    void store(const QString& text);
    void refresh();
    void refuse(const QString& text);

    VantiroService& m_service;
    bool m_isRecording = false;
    KeyboardShorcutType m_keyboardShorcutType;
    KeyMonitor* m_eventMonitor = nullptr;
    // While recording: the keys another client's grab keeps from this window are seen only here.
    std::unique_ptr<Tapwire::KeyWatcher> m_watcher;
    QString m_currentShortcut;
    QString m_refusal;

    QLabel* m_title;
    QLabel* m_shortcutLabel;
    QLabel* m_message;
    QPushButton* m_recordButton;
    QPushButton* m_resetButton;
};
