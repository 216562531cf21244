/*
 * Shows the voice key picker, two shortcut fields and, in a GNOME Wayland session, a switch for
 * reading the keyboard devices. A choice in the picker runs through setSelection() to
 * activationKeyChanged(), which stores it and rebinds the main hot key. The switch is stored in
 * Defaults, and applyKeyboardSource() then works out where Tapwire gets its keys. The stored voice
 * key is loaded on the first show, not in the constructor.
 */
#include "settings/ShortcutsView.h"

#include "settings/KeyboardShortcutField.h"
#include "settings/SettingsWidgets.h"

#include "common/UserSettings.h"
#include "common/ViewStyles.h"
#include "session/VantiroService.h"

#include "platform/Defaults.h"
#include "platform/DesktopSession.h"

#include <Tapwire/Engine.h>

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// The order is that of the picker's rows, and both directions between row and key rely on it: row
// 3 is rightAlt.
QList<ShortcutsView::ActivationKey> ShortcutsView::allActivationKeys() {
    return {ActivationKey::fn, ActivationKey::rightShift, ActivationKey::rightCtrl, ActivationKey::rightAlt,
            ActivationKey::rightCmd};
}

// This is the text kept in the settings, and for rightAlt it is "rightopt", not the enumerator's
// name. Changing a string would make values already stored unreadable to activationKey(), and they
// would load as fn.
QString ShortcutsView::rawValue(ActivationKey key) {
    switch (key) {
    case ActivationKey::fn:
        return QStringLiteral("fn");
    case ActivationKey::rightShift:
        return QStringLiteral("rightshift");
    case ActivationKey::rightCtrl:
        return QStringLiteral("rightctrl");
    case ActivationKey::rightAlt:
        return QStringLiteral("rightopt");
    case ActivationKey::rightCmd:
        return QStringLiteral("rightcmd");
    }
    return {};
}

// For display only; nothing reads these labels back into a key.
QString ShortcutsView::pickerLabel(ActivationKey key) {
    switch (key) {
    case ActivationKey::fn:
        return QStringLiteral("Function (fn)");
    case ActivationKey::rightShift:
        return QStringLiteral("Right Shift (⇧)");
    case ActivationKey::rightCtrl:
        return QStringLiteral("Right Control (⌃)");
    case ActivationKey::rightAlt:
        return QStringLiteral("Right Option (⌥)");
    case ActivationKey::rightCmd:
        return QStringLiteral("Right Command (⌘)");
    }
    return {};
}

// Matches the stored form exactly: "rightopt" gives rightAlt, while a label such as "Right Option
// (⌥)" gives nothing.
std::optional<ShortcutsView::ActivationKey> ShortcutsView::activationKey(const QString& text) {
    for (ActivationKey key : allActivationKeys()) {
        if (rawValue(key) == text)
            return key;
    }
    return std::nullopt;
}

// The stored switch counts in a GNOME Wayland session alone; elsewhere a stored true has no
// effect. A missing value means off.
bool ShortcutsView::readsKeyboardDevices(const Defaults& defaults) {
    return DesktopSession::current() == DesktopSession::Kind::gnomeWayland &&
           defaults.boolean(QLatin1String(keyboardDevicesSetting), false);
}

// All three must hold: the session, a portal that offers shortcuts and an installed desktop entry.
// The Tapwire checks are skipped when the session is of another kind.
bool ShortcutsView::gnomeBindsShortcuts() {
    return DesktopSession::current() == DesktopSession::Kind::gnomeWayland && Tapwire::desktopPortalOffersShortcuts() &&
           Tapwire::desktopEntryInstalled(QLatin1String(gnomeApplicationId));
}

// The user's switch comes before the portal: with it on, the devices are read even where GNOME
// could bind the keys. With restart false the source is set but the keyboard is not restarted
// here.
void ShortcutsView::applyKeyboardSource(const Defaults& defaults, bool restart) {
    Tapwire::KeyboardSource source = Tapwire::KeyboardSource::x11;
    if (readsKeyboardDevices(defaults))
        source = Tapwire::KeyboardSource::keyboardDevices;
    // GNOME 48 binds held shortcuts for us in every window; GNOME 43 does not, nor GNOME 48 for a
    // build without its desktop entry: they keep X11 (held keys in X11 windows) or the devices.
    else if (gnomeBindsShortcuts())
        source = Tapwire::KeyboardSource::desktopPortal;
    // An unchanged source returns early, so a call that changes nothing does not interrupt the
    // keyboard.
    if (source == Tapwire::keyboardSource())
        return;
    Tapwire::setKeyboardSource(source);
    if (restart)
        Tapwire::restartKeyboard();
}

ShortcutsView::ShortcutsView(VantiroService& service, QWidget* parent)
    : QWidget(parent), vtService(service), m_picker(new QComboBox(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);

    auto* voiceRow = new QHBoxLayout;
    voiceRow->setContentsMargins(0, 8, 0, 8);
    auto* title = new QLabel(QStringLiteral("Voice Mode"), this);
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() * 1.25);
    title->setFont(font);
    voiceRow->addWidget(title);
    voiceRow->addStretch(1);
    for (ActivationKey key : allActivationKeys())
        m_picker->addItem(pickerLabel(key), rawValue(key));
    m_picker->setFixedWidth(200);
    nameComboByLabel(*m_picker, QStringLiteral("Voice Mode"));
    DarkScheme::styleCombo(*m_picker);
    voiceRow->addWidget(m_picker);
    layout->addLayout(voiceRow);

    UserSettings& settings = vtService.userSettings;
    // Both fields take their shortcuts from the settings as they are at construction.
    m_textMode =
        new KeyboardShortcutField(vtService, KeyboardShorcutType::toggleTextMode(settings.keyboardShortcut()), this);
    m_referThis = new KeyboardShortcutField(
        vtService, KeyboardShorcutType::registerReference(settings.registerReferenceShortcut()), this);
    for (KeyboardShortcutField* field : {m_textMode, m_referThis}) {
        field->setContentsMargins(0, 4, 0, 4);
        layout->addWidget(field);
    }
    // Other sessions get neither the switch nor its note, since readsKeyboardDevices() would
    // ignore the setting there.
    if (DesktopSession::current() == DesktopSession::Kind::gnomeWayland) {
        m_keyboardDevices = new SettingsWidgets::SwitchBox(QString::fromUtf8(keyboardDevicesLabel), this);
        m_keyboardDevices->setObjectName(QStringLiteral("keyboardDevicesSwitch"));
        // Set before toggled is connected, so showing the stored state neither writes it back nor
        // restarts the keyboard.
        m_keyboardDevices->setChecked(Defaults::standard().boolean(QLatin1String(keyboardDevicesSetting), false));
        m_keyboardDevices->setContentsMargins(0, 8, 0, 8);
        // The note depends on who binds the keys, and is chosen once, when the pane is built.
        const QString text =
            gnomeBindsShortcuts()
                ? QStringLiteral("GNOME binds Vantiro's keys itself, through its global shortcuts: holding the voice "
                                 "key works in every window. Reading the keyboard devices instead needs membership "
                                 "of the input group.")
                : QStringLiteral("GNOME on Wayland shows no application the keys held in other windows. Reading the "
                                 "keyboard devices needs membership of the input group; without it, bind \"Vantiro "
                                 "--toggle\" to a key in GNOME Settings.");
        auto* note = new QLabel(text, this);
        note->setWordWrap(true);
        layout->addWidget(m_keyboardDevices);
        layout->addWidget(note);
        connect(m_keyboardDevices, &QCheckBox::toggled, this, [](bool on) {
            Defaults& defaults = Defaults::standard();
            // The value must be stored first, because applyKeyboardSource() reads it back from the
            // same Defaults.
            defaults.setValue(QLatin1String(keyboardDevicesSetting), on);
            applyKeyboardSource(defaults, true);
        });
    }
    layout->addStretch(1);

    // Sets the Tab path explicitly: picker, then record and reset of the first field, then those
    // of the second.
    setTabOrder(m_picker, m_textMode->recordButton());
    setTabOrder(m_textMode->recordButton(), m_textMode->resetButton());
    setTabOrder(m_textMode->resetButton(), m_referThis->recordButton());
    setTabOrder(m_referThis->recordButton(), m_referThis->resetButton());

    // Connected after the picker is filled: adding the first item makes it current, which would
    // otherwise count as a choice by the user. The range check drops the -1 of a picker without a
    // current item.
    connect(m_picker, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0 && index < allActivationKeys().size())
            setSelection(allActivationKeys().at(index));
    });
}

void ShortcutsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Showing the pane again after hiding it does not reload the key, so the picker keeps its
    // current choice.
    if (!m_appeared) {
        m_appeared = true;
        loadActivationKey();
    }
}

// The picker's binding: every change after the first display runs the change action.
void ShortcutsView::setSelection(ActivationKey key) {
    // Choosing the same key again neither writes the settings nor rebinds.
    if (key == m_selectedActivationKey)
        return;
    m_selectedActivationKey = key;
    {
        // During loading the picker still has to move to the stored key; with its signals blocked,
        // that move does not call back into this method.
        const QSignalBlocker block(m_picker);
        m_picker->setCurrentIndex(static_cast<int>(allActivationKeys().indexOf(key)));
    }
    activationKeyChanged(key);
}

void ShortcutsView::loadActivationKey() {
    // An unknown or empty stored text falls back to fn. The value goes through setSelection(), so
    // if it differs from the current key it is also stored and bound.
    setSelection(activationKey(vtService.userSettings.voiceShortcut()).value_or(ActivationKey::fn));
}

void ShortcutsView::activationKeyChanged(ActivationKey key) {
    UserSettings& settings = vtService.userSettings;
    // Stored before rebinding, since the next call passes on what the settings then return, not
    // the key itself.
    settings.setVoiceShortcut(rawValue(key));
    vtService.hotkeyManager.rebindMainHotkey(settings.voiceShortcut());
}
