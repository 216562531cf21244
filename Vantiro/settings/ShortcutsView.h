#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class KeyboardShortcutField;
class QComboBox;
class VantiroService;

// "Shortcuts": the hold-to-talk key of voice mode, picked from five single keys and re-bound on
// the running hotkeys at once, and the recorder rows of the text-mode and Refer This combinations.
class ShortcutsView : public QWidget {
    Q_OBJECT
public:
    enum class ActivationKey { fn, rightShift, rightCtrl, rightAlt, rightCmd };
    static QList<ActivationKey> allActivationKeys();
    static QString rawValue(ActivationKey key);
    static QString pickerLabel(ActivationKey key);
    static std::optional<ActivationKey> activationKey(const QString& rawValue); // exact match only

    explicit ShortcutsView(VantiroService& service, QWidget* parent = nullptr);

    ActivationKey selectedActivationKey() const { return m_selectedActivationKey; }
    QComboBox* voiceModePicker() const { return m_picker; }
    KeyboardShortcutField* textModeField() const { return m_textMode; }
    KeyboardShortcutField* referThisField() const { return m_referThis; }

    void loadActivationKey();
    void activationKeyChanged(ActivationKey key);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setSelection(ActivationKey key);

    VantiroService& vtService;
    ActivationKey m_selectedActivationKey = ActivationKey::fn;
    bool m_appeared = false;
    QComboBox* m_picker;
    KeyboardShortcutField* m_textMode;
    KeyboardShortcutField* m_referThis;
};
