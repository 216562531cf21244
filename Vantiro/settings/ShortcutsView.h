#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class Defaults;
class KeyboardShortcutField;
class QCheckBox;
class QComboBox;
class VantiroService;

// "Shortcuts": the hold-to-talk key of voice mode, picked from five single keys and re-bound on
// the running hotkeys at once, and the recorder rows of the text-mode and Refer This combinations.
// On GNOME under Wayland also the switch that lets the hotkeys read the keyboard devices.
class ShortcutsView : public QWidget {
    Q_OBJECT
public:
    enum class ActivationKey { fn, rightShift, rightCtrl, rightAlt, rightCmd };
    static QList<ActivationKey> allActivationKeys();
    static QString rawValue(ActivationKey key);
    static QString pickerLabel(ActivationKey key);
    static std::optional<ActivationKey> activationKey(const QString& rawValue); // exact match only

    // On GNOME under Wayland: whether the hotkeys read the kernel's keyboard devices, which see
    // every key typed in the session (off until the user turns it on).
    static constexpr const char* keyboardDevicesSetting = "Vantiro.ReadKeyboardDevices";
    static constexpr const char* keyboardDevicesLabel =
        "Read the keyboard devices for hold-to-talk in every window (Vantiro then sees every key you type)";
    // The application id GNOME's portal names Vantiro by: its desktop entry's name.
    static constexpr const char* gnomeApplicationId = "com.vantiro.Vantiro";
    // Whether GNOME binds the held keys for Vantiro here: GNOME on Wayland whose portal back end
    // offers global shortcuts (48 on), with Vantiro's desktop entry installed for it to find.
    static bool gnomeBindsShortcuts();
    // Whether the keyboard devices are to be read here: the setting is on and this is GNOME on Wayland.
    static bool readsKeyboardDevices(const Defaults& defaults);
    // Hands that choice to the hotkeys; `restart` reopens a running keyboard on it.
    static void applyKeyboardSource(const Defaults& defaults, bool restart);

    explicit ShortcutsView(VantiroService& service, QWidget* parent = nullptr);

    ActivationKey selectedActivationKey() const { return m_selectedActivationKey; }
    QComboBox* voiceModePicker() const { return m_picker; }
    KeyboardShortcutField* textModeField() const { return m_textMode; }
    KeyboardShortcutField* referThisField() const { return m_referThis; }
    QCheckBox* keyboardDevicesSwitch() const { return m_keyboardDevices; } // null off GNOME/Wayland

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
    QCheckBox* m_keyboardDevices = nullptr;
};
