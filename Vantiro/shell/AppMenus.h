#pragma once

#include <QKeySequence>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QMenuBar;
class VantiroService;

// The application's commands, shared by the tray menu and the menu bar of its windows: new
// session, text mode, refer this, the two help pages, settings, the update check and quitting.
class AppMenus : public QObject {
    Q_OBJECT
public:
    // What the menus call outside the service; each one left empty leaves its item disabled.
    struct Hooks {
        std::function<void()> openSettings;
        std::function<void()> checkForUpdates;
        std::function<bool()> canCheckForUpdates;
        std::function<void()> toggleTextMode;
        std::function<void()> referThis;
        std::function<bool()> hasTextModeWindow;
        std::function<void(const QString&)> appendToTextModeInput;
        std::function<void(const QString& address)> openAddress;
        std::function<void()> quit;
    };

    AppMenus(VantiroService& service, Hooks hooks, QString docsAddress, QString communityAddress,
             QObject* parent = nullptr);
    ~AppMenus() override;

    // The menu-bar key of a stored shortcut text: the lower-cased last character (a blank for an
    // empty text).
    static QChar shortcutKey(const QString& shortcut);
    static Qt::KeyboardModifiers shortcutModifiers(const QString& shortcut);
    // Key and modifiers together; a key written as a name ("space", "esc", ...) is that key.
    static QKeySequence keySequence(const QString& shortcut);

    QMenu* trayMenu() const { return m_trayMenu.get(); }
    // A menu bar for a window of the application; its actions are the shared ones.
    QMenuBar* makeMenuBar();
    // Re-reads the text-mode state, the stored shortcuts and the update flag.
    void refresh();

    QAction* newSession = nullptr;
    QAction* textModeToggle = nullptr;
    QAction* referThis = nullptr;
    QAction* docs = nullptr;
    QAction* community = nullptr;
    QAction* settings = nullptr;
    QAction* checkForUpdates = nullptr;
    QAction* quit = nullptr;
    // Edit menu: the text-mode pair, and the standard items acting on the focused field.
    QAction* textModeCopy = nullptr;
    QAction* textModePaste = nullptr;
    QList<QAction*> standardEdit;

private:
    void openPage(const QString& address, const QString& label);
    void rebuildEditMenus();

    VantiroService& m_service;
    Hooks m_hooks;
    QString m_docsAddress;
    QString m_communityAddress;
    std::unique_ptr<QMenu> m_trayMenu; // a widget, so no QObject child of ours
    QList<QMenu*> m_editMenus;
};
