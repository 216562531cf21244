#pragma once

#include "platform/FrontWindow.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

// One element of an application's menu bar as the accessibility tree shows it. Title, state and
// shortcut are read for items only.
struct MenuElement {
    enum class Role { menuBar, menuBarItem, menu, menuItem, other };
    Role role = Role::other;
    std::optional<QString> title;
    std::optional<bool> enabled;
    QList<MenuElement> children;
    // The item's keyboard accelerator in one form whatever the toolkit, modifiers first in the order
    // Ctrl, Shift, Alt, Meta, then the key upper-cased: "Ctrl+C", "Shift+INS". Unlike the title it
    // does not change with the desktop's language.
    std::optional<QString> shortcut;

    // That form of an accelerator as an accessibility tree states it ("<Control>c", GTK's
    // "c;<Alt>e:c;<Primary>c", Qt's "Ctrl+C"); none when it names no key.
    static std::optional<QString> shortcutFrom(const QString& keyBinding);
};

// The object that has the keyboard focus in an application's active window, as the
// accessibility tree shows it: what a paste there can do.
struct FocusedElement {
    enum class Role { terminal, other };
    Role role = Role::other;
    bool editable = false; // takes typed and pasted text
    qint64 pid = 0;        // of the application it belongs to
    QString application;   // that application's accessible name ("gnome-terminal-server")
    bool operator==(const FocusedElement&) const = default;
};

class MenuProbe {
public:
    // How long one probe may take in all, however large or slow the application's tree is.
    static constexpr std::chrono::milliseconds probeLimit{2000};

    virtual ~MenuProbe() = default;
    // The menu bar of the application's window; none when the application exposes no
    // accessibility tree or no menu bar in it, or does not answer within probeLimit, so nothing
    // can be said about its items. The caller's thread never waits on the application.
    virtual QCoro::Task<std::optional<MenuElement>> menuBar(FrontApplication application) = 0;
    // The focused object of the application's active window; for an application that is not
    // known (`FrontApplication::unknown()`), of whichever application has the active window. None
    // when the tree cannot say (no tree, nothing focused, no answer within probeLimit).
    virtual QCoro::Task<std::optional<FocusedElement>> focusedElement(FrontApplication application) {
        Q_UNUSED(application);
        co_return std::nullopt;
    }

    // AT-SPI on Linux.
    static MenuProbe& shared();
    static void setShared(MenuProbe* probe); // nullptr restores the real one
};
