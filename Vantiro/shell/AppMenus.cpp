/*
 * Builds one set of actions and shows the same objects in the tray menu and in each menu bar, so a
 * text, shortcut or enabled state set once changes everywhere. Triggered actions go to the
 * service, to a hook given by the owner or to the focused field. refresh() copies the current
 * state into the actions and refills the Edit menus; here it runs at construction and on
 * textModeChanged, so a change of the stored shortcuts, the clipboard text or the update flag
 * shows only after another call.
 */
#include "shell/AppMenus.h"

#include "common/UserSettings.h"
#include "focus/Focus.h"
#include "session/VantiroService.h"

#include "platform/Console.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QHash>
#include <QMenu>
#include <QMenuBar>
#include <QUrl>

#include <qcoro/qcorotask.h>

AppMenus::AppMenus(VantiroService& service, Hooks hooks, QString docsAddress, QString communityAddress, QObject* parent)
    : QObject(parent), m_service(service), m_hooks(std::move(hooks)), m_docsAddress(std::move(docsAddress)),
      m_communityAddress(std::move(communityAddress)) {
    // Owned by this object and not by a menu, so an action outlives a menu bar showing it. The
    // application-wide context lets its keys work from whichever window of the program is active.
    const auto make = [this](const QString& title, QKeySequence keys = {}) {
        auto* action = new QAction(title, this);
        action->setShortcut(keys);
        action->setShortcutContext(Qt::ApplicationShortcut);
        return action;
    };
    newSession = make(QStringLiteral("New Session"), QKeySequence(Qt::CTRL | Qt::Key_N));
    connect(newSession, &QAction::triggered, this, [this] { m_service.startNewSession(); });
    textModeToggle = make(QStringLiteral("Enter Text Mode"));
    connect(textModeToggle, &QAction::triggered, this, [this] {
        if (m_hooks.toggleTextMode)
            m_hooks.toggleTextMode();
    });
    referThis = make(QStringLiteral("Refer This"));
    connect(referThis, &QAction::triggered, this, [this] {
        if (m_hooks.referThis)
            m_hooks.referThis();
    });
    docs = make(QStringLiteral("Vantiro Docs"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D));
    connect(docs, &QAction::triggered, this, [this] { openPage(m_docsAddress, QStringLiteral("Vantiro Docs")); });
    community = make(QStringLiteral("Vantiro Community"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    connect(community, &QAction::triggered, this,
            [this] { openPage(m_communityAddress, QStringLiteral("Vantiro Community")); });
    settings = make(QStringLiteral("Settings..."), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    connect(settings, &QAction::triggered, this, [this] {
        if (m_hooks.openSettings)
            m_hooks.openSettings();
    });
    checkForUpdates = make(QStringLiteral("Check for Updates..."));
    connect(checkForUpdates, &QAction::triggered, this, [this] {
        if (m_hooks.checkForUpdates)
            m_hooks.checkForUpdates();
    });
    quit = make(QStringLiteral("Quit Vantiro"), QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, this, [this] {
        if (m_hooks.quit)
            m_hooks.quit();
        else
            QApplication::quit();
    });

    textModeCopy = make(QStringLiteral("Copy"), QKeySequence(Qt::CTRL | Qt::Key_C));
    // A disabled action does not claim its shortcut, so while this one is off Ctrl+C is left to
    // the focused field.
    textModeCopy->setEnabled(false);
    textModePaste = make(QStringLiteral("Paste"), QKeySequence(Qt::CTRL | Qt::Key_V));
    connect(textModePaste, &QAction::triggered, this, [this] {
        // All three must hold: the test hook is set, it answers that a window is there, and the
        // hook that takes the text is set. Without clipboard text an empty string is appended.
        if (m_hooks.hasTextModeWindow && m_hooks.hasTextModeWindow() && m_hooks.appendToTextModeInput)
            m_hooks.appendToTextModeInput(m_service.focus.lastClipboardText.value_or(QString()));
    });
    // Outside text mode the Edit menu acts on the focused field, as every application's does.
    const std::pair<const char*, QKeySequence::StandardKey> standard[] = {{"Cut", QKeySequence::Cut},
                                                                          {"Copy", QKeySequence::Copy},
                                                                          {"Paste", QKeySequence::Paste},
                                                                          {"Select All", QKeySequence::SelectAll}};
    for (const auto& [title, key] : standard) {
        auto* action = new QAction(QString::fromLatin1(title), this);
        action->setShortcut(key);
        action->setShortcutContext(Qt::WidgetShortcut); // the field takes its own keys
        // The title becomes the name of a Qt slot, and slot names are case-sensitive: "Cut" gives
        // cut, and "Select All" goes through "select all" and "selectall" to selectAll.
        const QByteArray slot = QByteArray(title).toLower().replace(' ', "").replace("selectall", "selectAll");
        connect(action, &QAction::triggered, this, [slot] {
            // The slot is looked up by name on the widget that has the focus at that moment, so no
            // field type is named here; a widget without such a slot is left as it was.
            if (QWidget* field = QApplication::focusWidget())
                QMetaObject::invokeMethod(field, slot.constData());
        });
        standardEdit.append(action);
    }

    m_trayMenu = std::make_unique<QMenu>();
    m_trayMenu->addAction(newSession);
    m_trayMenu->addAction(textModeToggle);
    m_trayMenu->addAction(referThis);
    m_trayMenu->addSeparator();
    m_trayMenu->addAction(docs);
    m_trayMenu->addAction(community);
    m_trayMenu->addSeparator();
    m_trayMenu->addAction(settings);
    m_trayMenu->addAction(checkForUpdates);
    m_trayMenu->addSeparator();
    m_trayMenu->addAction(quit);

    connect(&m_service, &VantiroService::textModeChanged, this, &AppMenus::refresh);
    refresh();
}

AppMenus::~AppMenus() = default;

QMenuBar* AppMenus::makeMenuBar() {
    auto* bar = new QMenuBar();
    QMenu* app = bar->addMenu(QStringLiteral("Vantiro"));
    app->addAction(settings);
    app->addAction(checkForUpdates);
    app->addSeparator();
    app->addAction(quit);
    bar->addMenu(QStringLiteral("File"))->addAction(newSession);
    QMenu* edit = bar->addMenu(QStringLiteral("Edit"));
    m_editMenus.append(edit);
    // The caller owns the bar, and deleting it deletes this menu too; the pointer must leave the
    // list then, or the next rebuild would clear a dead menu. Only the address is compared, so
    // nothing is read from the half-destroyed object.
    connect(edit, &QObject::destroyed, this, [this, edit] { m_editMenus.removeAll(edit); });
    QMenu* view = bar->addMenu(QStringLiteral("View"));
    view->addAction(textModeToggle);
    view->addAction(referThis);
    view->addSeparator();
    QMenu* help = bar->addMenu(QStringLiteral("Help"));
    help->addAction(docs);
    help->addAction(community);
    // Fills the new Edit menu, which is still empty, for the mode in force; the Edit menus of
    // earlier bars are refilled with the same items.
    rebuildEditMenus();
    return bar;
}

void AppMenus::rebuildEditMenus() {
    const bool textMode = m_service.textMode();
    for (QMenu* edit : std::as_const(m_editMenus)) {
        // clear() deletes only actions that the menu itself owns; these belong to the AppMenus
        // object and can be added again.
        edit->clear();
        if (textMode) {
            edit->addAction(textModeCopy);
            edit->addAction(textModePaste);
        } else {
            edit->addActions(standardEdit);
        }
    }
}

void AppMenus::refresh() {
    const bool textMode = m_service.textMode();
    textModeToggle->setText(textMode ? QStringLiteral("Exit Text Mode") : QStringLiteral("Enter Text Mode"));
    textModeToggle->setShortcut(keySequence(m_service.userSettings.keyboardShortcut()));
    textModeToggle->setEnabled(bool(m_hooks.toggleTextMode));
    referThis->setShortcut(keySequence(m_service.userSettings.registerReferenceShortcut()));
    referThis->setEnabled(bool(m_hooks.referThis));
    settings->setEnabled(bool(m_hooks.openSettings));
    // Each hook is tested before it is called, since calling an empty std::function throws;
    // without a canCheckForUpdates hook the item stays disabled even if checkForUpdates is set.
    checkForUpdates->setEnabled(m_hooks.checkForUpdates && m_hooks.canCheckForUpdates && m_hooks.canCheckForUpdates());
    textModePaste->setEnabled(textMode && m_service.focus.lastClipboardText.has_value());
    rebuildEditMenus();
}

void AppMenus::openPage(const QString& address, const QString& label) {
    const QUrl url(address);
    // The address is checked before the hook is asked, so openAddress receives only non-empty
    // addresses that QUrl can parse.
    if (address.isEmpty() || !url.isValid()) {
        Console::line(QStringLiteral("⚠️ No address is set for %1 in this build.").arg(label));
        return;
    }
    if (m_hooks.openAddress)
        m_hooks.openAddress(address);
    else
        QDesktopServices::openUrl(url);
}

QChar AppMenus::shortcutKey(const QString& shortcut) {
    const QString text = shortcut.trimmed().toLower();
    return text.isEmpty() ? QChar(u' ') : text.back();
}

Qt::KeyboardModifiers AppMenus::shortcutModifiers(const QString& shortcut) {
    // As the hotkeys read them: ⌘ is the Super key, ⌥ Alt, ⌃ Ctrl, ⇧ Shift.
    Qt::KeyboardModifiers modifiers;
    // The symbols are searched for in the whole text, so their order and the spaces between them
    // do not matter: "⌃⇧D" and "⇧ ⌃ D" both give Ctrl with Shift.
    if (shortcut.contains(QStringLiteral("⌘")))
        modifiers |= Qt::MetaModifier;
    if (shortcut.contains(QStringLiteral("⌥")))
        modifiers |= Qt::AltModifier;
    if (shortcut.contains(QStringLiteral("⌃")))
        modifiers |= Qt::ControlModifier;
    if (shortcut.contains(QStringLiteral("⇧")))
        modifiers |= Qt::ShiftModifier;
    return modifiers;
}

QKeySequence AppMenus::keySequence(const QString& shortcut) {
    // Looked up by lower-cased name; "delete" gives Backspace here, not the Del key.
    static const QHash<QString, Qt::Key> named{
        {QStringLiteral("space"), Qt::Key_Space}, {QStringLiteral("return"), Qt::Key_Return},
        {QStringLiteral("tab"), Qt::Key_Tab},     {QStringLiteral("delete"), Qt::Key_Backspace},
        {QStringLiteral("esc"), Qt::Key_Escape},  {QStringLiteral("left"), Qt::Key_Left},
        {QStringLiteral("right"), Qt::Key_Right}, {QStringLiteral("down"), Qt::Key_Down},
        {QStringLiteral("up"), Qt::Key_Up}};
    const QString text = shortcut.trimmed().toLower();
    // A key name counts only when a space sets it apart: "⌥ space" yields "space" and so
    // Alt+Space. "⌘k" is no name as a whole, so its last character is used and gives Super+K.
    const QString last = text.section(QLatin1Char(' '), -1);
    int key = 0;
    if (auto it = named.constFind(last); it != named.constEnd()) {
        key = *it;
    } else {
        const QChar c = shortcutKey(shortcut);
        key = QKeySequence(QString(c.toUpper()))[0].key();
    }
    return QKeySequence(QKeyCombination(shortcutModifiers(shortcut), Qt::Key(key)));
}
