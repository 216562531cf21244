#pragma once

#include "platform/FrontWindow.h"

#include <QList>
#include <QString>

#include <optional>

// One element of an application's menu bar as the accessibility tree shows it.
struct MenuElement {
    enum class Role { menuBar, menuBarItem, menu, menuItem, other };
    Role role = Role::other;
    std::optional<QString> title;
    std::optional<bool> enabled;
    QList<MenuElement> children;
};

class MenuProbe {
public:
    virtual ~MenuProbe() = default;
    // The menu bar of the application's window; none when the application exposes no
    // accessibility tree or no menu bar in it, so nothing can be said about its items.
    virtual std::optional<MenuElement> menuBar(const FrontApplication& application) = 0;

    // AT-SPI on Linux.
    static MenuProbe& shared();
    static void setShared(MenuProbe* probe); // nullptr restores the real one
};
