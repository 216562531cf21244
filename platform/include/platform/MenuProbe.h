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

class MenuProbe {
public:
    // How long one probe may take in all, however large or slow the application's tree is.
    static constexpr std::chrono::milliseconds probeLimit{2000};

    virtual ~MenuProbe() = default;
    // The menu bar of the application's window; none when the application exposes no
    // accessibility tree or no menu bar in it, or does not answer within probeLimit, so nothing
    // can be said about its items. The caller's thread never waits on the application.
    virtual QCoro::Task<std::optional<MenuElement>> menuBar(FrontApplication application) = 0;

    // AT-SPI on Linux.
    static MenuProbe& shared();
    static void setShared(MenuProbe* probe); // nullptr restores the real one
};
