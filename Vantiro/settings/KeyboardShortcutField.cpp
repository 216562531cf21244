/*
 * Shows one keyboard shortcut and lets the user record a new combination or go back to the
 * default. While the widget is visible an event filter on the whole application hands it key
 * presses; during a recording the global hotkeys are paused as well and a desktop-wide watcher
 * listens. The filter's route turns a press into text, checks it and stores it, while the
 * watcher's route can only refuse a combination that another client holds. Whatever changes the
 * recording flag has to be followed by updateHotkeyPause() and refresh(), because the hotkeys and
 * the labels follow that flag.
 */
#include "settings/KeyboardShortcutField.h"

#include "common/VTColors.h"
#include "common/ViewStyles.h"
#include "session/VantiroService.h"

#include <Tapwire/HotkeyManager.h>
#include <Tapwire/KeyMap.h>
#include <Tapwire/SystemHotKeys.h>

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

#include <array>
#include <utility>

namespace {

// Keys written by name, by virtual key code.
constexpr std::array<std::pair<std::int64_t, const char*>, 9> namedKeys{{
    {36, "return"},
    {48, "tab"},
    {49, "space"},
    {51, "delete"},
    {53, "esc"},
    {123, "left"},
    {124, "right"},
    {125, "down"},
    {126, "up"},
}};

// On the way to Ctrl+Shift+K, the press of Shift already carries the Control modifier; rejecting
// it here keeps half a combination from being recorded.
bool isModifierKey(int key) {
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
        return true;
    default:
        return false;
    }
}

} // namespace

// The application-local key monitor of one row.
class KeyboardShortcutField::KeyMonitor : public QObject {
public:
    // The field is the parent, so the monitor cannot outlive the object that m_field refers to.
    explicit KeyMonitor(KeyboardShortcutField& field) : QObject(&field), m_field(field) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
            return false;
        // Each visible row has its own filter on the application, so a row that is not recording
        // must let every key pass, as must one whose window is not active.
        QWidget* top = m_field.window();
        if (!m_field.isRecording() || QApplication::activeWindow() != top)
            return false;
        // A key reaches the window first and then its focus widget; the first one to see it decides.
        const bool ours = watched == top->windowHandle() ||
                          (watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == top);
        if (!ours)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        // Qt sends ShortcutOverride ahead of the KeyPress. This branch only claims the key; the
        // KeyPress that follows does the recording, so the recording state must not change here.
        if (event->type() == QEvent::ShortcutOverride) {
            // Keep application shortcuts from firing on a combination being recorded.
            if (combinationText(key)) {
                event->accept();
                return true;
            }
            return false;
        }
        return m_field.handleKeyDown(key);
    }

private:
    KeyboardShortcutField& m_field;
};

// The last kind is answered after the switch, so the function returns a text on every path, even
// for a value outside the enumerators.
QString KeyboardShortcutField::label(KeyboardShorcutType::Case kind) {
    switch (kind) {
    case KeyboardShorcutType::Case::toggleDictation:
        return QStringLiteral("Toggle Dictation");
    case KeyboardShorcutType::Case::registerReference:
        return QStringLiteral("Refer This");
    case KeyboardShorcutType::Case::toggleTextMode:
        break;
    }
    return QStringLiteral("Toggle Text Mode");
}

// The kind's factory is called with an empty binding just to read the default from the result.
QString KeyboardShortcutField::defaultBinding(KeyboardShorcutType::Case kind) {
    switch (kind) {
    case KeyboardShorcutType::Case::toggleDictation:
        return KeyboardShorcutType::toggleDictation({}).defaultBinding;
    case KeyboardShorcutType::Case::registerReference:
        return KeyboardShorcutType::registerReference({}).defaultBinding;
    case KeyboardShorcutType::Case::toggleTextMode:
        break;
    }
    return KeyboardShorcutType::toggleTextMode({}).defaultBinding;
}

// The initialisers read m_keyboardShorcutType and not the parameter, which has been moved from.
// That member must therefore be declared before m_currentShortcut and the title label, since
// members are initialised in order of declaration.
KeyboardShortcutField::KeyboardShortcutField(VantiroService& service, KeyboardShorcutType type, QWidget* parent)
    : QWidget(parent), m_service(service), m_keyboardShorcutType(std::move(type)),
      m_currentShortcut(m_keyboardShorcutType.newBinding), m_title(new QLabel(label(m_keyboardShorcutType.kind), this)),
      m_shortcutLabel(new QLabel(this)), m_message(new QLabel(this)), m_recordButton(new QPushButton(this)),
      m_resetButton(new QPushButton(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* row = new QHBoxLayout;
    // With no automatic spacing, the addSpacing() calls below make up the whole gaps between the
    // controls.
    row->setSpacing(0);
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    m_title->setFont(titleFont);
    row->addWidget(m_title, 0, Qt::AlignVCenter);
    row->addStretch(1);

    m_shortcutLabel->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_shortcutLabel->setStyleSheet(QStringLiteral("color: %1;").arg(VTColors::teal().name()));
    m_shortcutLabel->setAccessibleName(label(m_keyboardShorcutType.kind) + QStringLiteral(" shortcut"));
    row->addWidget(m_shortcutLabel, 0, Qt::AlignVCenter);
    row->addSpacing(8 + 8);

    // In the style below, focus widens the border from 1 to 2 pixels and takes one pixel off the
    // padding: 1 + 3 = 2 + 2 vertically and 1 + 10 = 2 + 9 horizontally, so the button keeps its
    // size.
    QFont buttonFont = m_recordButton->font();
    buttonFont.setPointSizeF(buttonFont.pointSizeF() * 0.9);
    m_recordButton->setFont(buttonFont);
    // Checked while it records: screen readers hear that the next combination will be taken.
    m_recordButton->setCheckable(true);
    // Its colours are its own, so every style draws it readable; teal text while it records.
    m_recordButton->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background-color: %2; border: 1px solid %3; border-radius: 5px;"
                       " padding: 3px 10px; }"
                       "QPushButton:checked { color: %4; }"
                       "QPushButton:focus { border: 2px solid %4; padding: 2px 9px; }")
            .arg(DarkScheme::text().name(), VTColors::greyLight().name(), DarkScheme::secondaryText().name(),
                 VTColors::teal().name()));
    row->addWidget(m_recordButton, 0, Qt::AlignVCenter);
    row->addSpacing(8);

    m_resetButton->setText(QStringLiteral("↺"));
    m_resetButton->setFlat(true);
    // The transparent border reserves the 2 pixels that the focus border needs, so nothing moves
    // when the button gets focus.
    m_resetButton->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: 2px solid "
                                                "transparent; border-radius: 4px; }"
                                                "QPushButton:focus { border: 2px solid %1; }")
                                     .arg(VTColors::teal().name()));
    m_resetButton->setAccessibleName(QStringLiteral("Reset ") + label(m_keyboardShorcutType.kind) +
                                     QStringLiteral(" to default"));
    m_resetButton->setToolTip(QStringLiteral("Reset to default"));
    // Together with the 8 pixels added after the record button this leaves 16 between the two
    // buttons.
    row->addSpacing(8);
    row->addWidget(m_resetButton, 0, Qt::AlignVCenter);
    column->addLayout(row);

    QFont captionFont = m_message->font();
    captionFont.setPointSizeF(captionFont.pointSizeF() * 0.85);
    m_message->setFont(captionFont);
    m_message->setStyleSheet(QStringLiteral("color: %1;").arg(DarkScheme::red().name()));
    m_message->setWordWrap(true);
    m_message->setAccessibleName(label(m_keyboardShorcutType.kind) + QStringLiteral(" message"));
    m_message->hide();
    column->addWidget(m_message);

    setTabOrder(m_recordButton, m_resetButton);
    connect(m_recordButton, &QPushButton::clicked, this, [this] { toggleRecording(); });
    connect(m_resetButton, &QPushButton::clicked, this, [this] { resetToDefault(); });
    // Fills in the texts and accessible names that depend on the current state; the record button
    // has no text before this.
    refresh();
}

// The child widgets still exist here, as QWidget's destructor deletes them later, so the refresh()
// inside removeKeyMonitor() can still use the labels. The service must outlive this widget.
KeyboardShortcutField::~KeyboardShortcutField() {
    // Deleted while shown (another pane selected): the hotkeys must not stay paused.
    if (m_eventMonitor)
        removeKeyMonitor();
}

void KeyboardShortcutField::refresh() {
    m_shortcutLabel->setText(m_currentShortcut);
    // Screen readers read the name: it carries the combination itself.
    m_shortcutLabel->setAccessibleName(label(m_keyboardShorcutType.kind) + QStringLiteral(" shortcut: ") +
                                       m_currentShortcut);
    m_recordButton->setText(m_isRecording ? QStringLiteral("⌨ Recording...") : QStringLiteral("⌨ Record"));
    // A click has already flipped the checkable button by itself; this brings it back in line with
    // the flag. It cannot start toggleRecording() again, because setChecked() does not emit
    // clicked().
    m_recordButton->setChecked(m_isRecording);
    m_recordButton->setAccessibleName((m_isRecording ? QStringLiteral("Recording ") : QStringLiteral("Record ")) +
                                      label(m_keyboardShorcutType.kind));
    m_recordButton->setAccessibleDescription(
        m_isRecording ? QStringLiteral("The next key combination pressed becomes the shortcut") : QString());
    m_message->setText(m_refusal);
    m_message->setAccessibleName(m_refusal.isEmpty() ? label(m_keyboardShorcutType.kind) + QStringLiteral(" message")
                                                     : m_refusal);
    m_message->setVisible(!m_refusal.isEmpty());
}

void KeyboardShortcutField::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Qt also sends show events when a minimised window is restored; the check keeps a second
    // filter from being installed.
    if (!m_eventMonitor)
        installKeyMonitor();
}

// Minimising the window arrives here too, so it ends a running recording and keeps the old
// shortcut.
void KeyboardShortcutField::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (m_eventMonitor)
        removeKeyMonitor();
}

// Brings hotkeys and watcher in line with m_isRecording. Hiding a row that was not recording also
// ends up here, so resume() can run without an earlier pause(). Must not be called directly from
// the watcher's callback, since the reset would destroy the watcher during its own call.
void KeyboardShortcutField::updateHotkeyPause() {
    if (m_isRecording) {
        m_service.hotkeyManager.pause();
        if (!m_watcher)
            m_watcher = std::make_unique<Tapwire::KeyWatcher>([this](const Tapwire::KeyEvent& e) { watchedKey(e); });
    } else {
        m_watcher.reset();
        m_service.hotkeyManager.resume();
    }
}

// Serves as both start and cancel: stopping this way stores nothing, and either way an old refusal
// disappears.
void KeyboardShortcutField::toggleRecording() {
    m_isRecording = !m_isRecording;
    m_refusal.clear();
    updateHotkeyPause();
    refresh();
}

void KeyboardShortcutField::installKeyMonitor() {
    m_eventMonitor = new KeyMonitor(*this);
    qApp->installEventFilter(m_eventMonitor);
}

void KeyboardShortcutField::removeKeyMonitor() {
    if (m_eventMonitor) {
        qApp->removeEventFilter(m_eventMonitor);
        // Deletion is deferred because the widget may be hidden from within the monitor's own
        // eventFilter(). If the field is destroyed first, the monitor goes with it as its child.
        m_eventMonitor->deleteLater();
    }
    m_eventMonitor = nullptr;
    m_isRecording = false;
    updateHotkeyPause();
    refresh();
}

// Gives the combination as text, or nothing if the key is a modifier or has no usable code. Qt's
// flags are translated to the engine's, so both key routes build their text in the same overload
// below.
std::optional<QString> KeyboardShortcutField::combinationText(QKeyEvent* event) {
    if (isModifierKey(event->key()))
        return std::nullopt;
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    Tapwire::CGEventFlags flags = 0;
    if (modifiers & Qt::MetaModifier)
        flags |= Tapwire::EventFlags::command;
    if (modifiers & Qt::AltModifier)
        flags |= Tapwire::EventFlags::alternate;
    if (modifiers & Qt::ControlModifier)
        flags |= Tapwire::EventFlags::control;
    if (modifiers & Qt::ShiftModifier)
        flags |= Tapwire::EventFlags::shift;
    // The key by its place on the keyboard, as the hotkey engine reads keys.
    const quint32 xKeycode = event->nativeScanCode();
    // The code is narrowed to one byte below, where 256 would wrap to 0 and name a different key.
    if (xKeycode > 255)
        return std::nullopt;
    return combinationText(Tapwire::KeyMap::virtualKeyCode(xKeycode), static_cast<std::uint8_t>(xKeycode), flags);
}

std::optional<QString> KeyboardShortcutField::combinationText(std::int64_t keyCode, std::uint8_t xKeycode,
                                                              Tapwire::CGEventFlags flags) {
    using namespace Tapwire::EventFlags;
    // At least one modifier is required, so plain typing, Tab or Esc is not taken. The modifier
    // keys are rejected again here by key code, since the watcher's route does not pass through
    // isModifierKey().
    if (!(flags & (command | alternate | control | shift)) || Tapwire::flagOfModifierKey(keyCode) ||
        keyCode == Tapwire::KeyCodes::capsLock || keyCode == Tapwire::KeyCodes::function)
        return std::nullopt;
    // The symbols come in a fixed order, whatever order the keys were pressed in: Shift and
    // command with key code 49 give "⌘ ⇧ space".
    QString text;
    if (flags & command)
        text += QStringLiteral("⌘ ");
    if (flags & alternate)
        text += QStringLiteral("⌥ ");
    if (flags & control)
        text += QStringLiteral("⌃ ");
    if (flags & shift)
        text += QStringLiteral("⇧ ");
    QString name;
    for (const auto& [code, keyName] : namedKeys) {
        if (code == keyCode)
            name = QLatin1String(keyName);
    }
    // Named keys take precedence over characters. A space character, for instance, would be lost
    // in the trimming below, leaving only the modifiers.
    if (name.isEmpty())
        name = Tapwire::KeyMap::characters(keyCode, xKeycode, flags & shift);
    text += name;
    // A key without a name leaves a trailing space, which is trimmed, so the result is just the
    // modifiers, such as "⌘ ⇧". Lower case makes "K" and "k" the same shortcut.
    return text.trimmed().toLower();
}

// True means that the refusal is already shown and the recording has ended, so the caller must
// stop without storing.
bool KeyboardShortcutField::refuseIfTaken(const QString& text) {
    if (!m_service.hotkeyManager.isCombinationTaken(text))
        return false;
    refuse(QStringLiteral("%1 is taken by another application.").arg(text));
    return true;
}

// A refusal ends the recording and keeps the old value: the user's next key (Shift+Tab back, say)
// is navigation again, not a combination taken from the whole desktop.
void KeyboardShortcutField::refuse(const QString& text) {
    m_isRecording = false;
    m_refusal = text;
    updateHotkeyPause();
    refresh();
}

// Returning true makes the filter swallow the key, so the focused widget does not act on it too.
// Keys that form no combination pass through and the recording goes on; plain Space on the focused
// record button therefore still clicks it and cancels.
bool KeyboardShortcutField::handleKeyDown(QKeyEvent* event) {
    if (!m_isRecording)
        return false;
    const std::optional<QString> text = combinationText(event);
    if (!text)
        return false;
    // A key that gives no name (Print, for one) makes a string the engine cannot bind: storing it
    // would show it as recorded while the old combination goes on firing.
    if (!Tapwire::HotkeyManager::isValidKeyCombo(*text)) {
        refuse(QStringLiteral("This key cannot be used in a shortcut."));
        return true;
    }
    // Held by another X client, it would fire there as well as here.
    if (refuseIfTaken(*text))
        return true;
    m_refusal.clear();
    // The new value is stored and announced while the hotkeys are still paused; they resume only
    // after that.
    store(*text);
    m_isRecording = false;
    updateHotkeyPause();
    m_currentShortcut = *text;
    refresh();
    return true;
}

// A combination another X client has grabbed never reaches this window; only the system-wide
// watcher sees it pressed.
void KeyboardShortcutField::watchedKey(const Tapwire::KeyEvent& event) {
    // The watcher sees keys of the whole desktop, so presses made while another window is active
    // are ignored, as are the repeats of a held key.
    if (!m_isRecording || event.type != Tapwire::EventType::keyDown || event.autorepeat ||
        QApplication::activeWindow() != window())
        return;
    const std::optional<QString> text =
        combinationText(event.keyCode, Tapwire::KeyMap::xKeycode(event.keyCode), event.flags);
    // A valid combination that nobody holds is left alone here, because handleKeyDown() gets it
    // through Qt and stores it.
    if (!text || !Tapwire::HotkeyManager::isValidKeyCombo(*text) || !m_service.hotkeyManager.isCombinationTaken(*text))
        return;
    // Ends the recording at once; the watcher that called goes after its call has returned.
    m_isRecording = false;
    // The refusal is set by hand and not through refuse(), which would call updateHotkeyPause()
    // and destroy the watcher that is calling.
    m_refusal = QStringLiteral("%1 is taken by another application.").arg(*text);
    refresh();
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The user may have started a new recording before this queued call runs; that one
            // goes on using the same watcher, so it must be left in place.
            if (!m_isRecording)
                updateHotkeyPause();
        },
        Qt::QueuedConnection);
}

// Stores a text in the kind's setting and announces what the setting then holds.
void KeyboardShortcutField::store(const QString& text) {
    // The setter runs before the send, and the value sent is read back from the settings, so
    // listeners get the stored value and not the raw argument.
    UserSettings& settings = m_service.userSettings;
    switch (m_keyboardShorcutType.kind) {
    case KeyboardShorcutType::Case::toggleDictation:
        settings.setToggleDictationShortcut(text);
        settings.keyboardShortcutPublisher.send(
            KeyboardShorcutType::toggleDictation(settings.toggleDictationShortcut()));
        break;
    case KeyboardShorcutType::Case::registerReference:
        settings.setRegisterReferenceShortcut(text);
        settings.keyboardShortcutPublisher.send(
            KeyboardShorcutType::registerReference(settings.registerReferenceShortcut()));
        break;
    case KeyboardShorcutType::Case::toggleTextMode:
        settings.setKeyboardShortcut(text);
        settings.keyboardShortcutPublisher.send(KeyboardShorcutType::toggleTextMode(settings.keyboardShortcut()));
        break;
    }
}

// Goes through store(), so a reset is announced to listeners just like a recorded combination.
void KeyboardShortcutField::resetToDefault() {
    store(m_keyboardShorcutType.defaultBinding);
    m_currentShortcut = m_keyboardShorcutType.defaultBinding;
    m_refusal.clear();
    refresh();
}
