#pragma once

#include "platform/MenuProbe.h"

#include <QHash>

// Menu bars by process id; a process without one exposes no tree.
class FakeMenuProbe final : public MenuProbe {
public:
    QHash<qint64, MenuElement> menuBars;
    QList<qint64> asked;

    std::optional<MenuElement> menuBar(const FrontApplication& application) override {
        asked.append(application.pid);
        auto it = menuBars.constFind(application.pid);
        if (it == menuBars.constEnd())
            return std::nullopt;
        return *it;
    }

    static MenuElement item(const QString& title, bool enabled = true, QList<MenuElement> children = {}) {
        return {children.isEmpty() ? MenuElement::Role::menuItem : MenuElement::Role::menu, title, enabled, children};
    }
    static MenuElement bar(QList<MenuElement> menus) {
        MenuElement b{MenuElement::Role::menuBar, QString(), true, {}};
        for (auto& m : menus) {
            m.role = MenuElement::Role::menuBarItem;
            b.children.append(m);
        }
        return b;
    }
};
