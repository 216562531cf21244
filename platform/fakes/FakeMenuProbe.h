#pragma once

#include "platform/MenuProbe.h"

#include <QHash>

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <functional>

// Menu bars by process id; a process without one exposes no tree.
class FakeMenuProbe final : public MenuProbe {
public:
    QHash<qint64, MenuElement> menuBars;
    QList<qint64> asked;
    // The focused object by process id (0: of the unknown application in front); none: no tree.
    QHash<qint64, FocusedElement> focused;
    QList<qint64> askedForFocus;

    // The real probe answers over the bus, and finds a focused object only in the window in
    // front: where set, the answer comes after `focusDelay`, and none for an application that
    // `inFront` then says is not.
    std::chrono::milliseconds focusDelay{0};
    std::function<bool(const FrontApplication&)> inFront;

    QCoro::Task<std::optional<FocusedElement>> focusedElement(FrontApplication application) override {
        const qint64 pid = application.unknown() ? 0 : application.pid;
        askedForFocus.append(pid);
        if (focusDelay.count() > 0)
            co_await QCoro::sleepFor(focusDelay);
        if (inFront && !inFront(application))
            co_return std::nullopt;
        auto it = focused.constFind(pid);
        if (it == focused.constEnd())
            co_return std::nullopt;
        co_return *it;
    }

    QCoro::Task<std::optional<MenuElement>> menuBar(FrontApplication application) override {
        asked.append(application.pid);
        auto it = menuBars.constFind(application.pid);
        if (it == menuBars.constEnd())
            co_return std::nullopt;
        co_return *it;
    }

    // An item with a title and, where it has one, its accelerator ("Ctrl+C").
    static MenuElement item(const QString& title, bool enabled = true, QList<MenuElement> children = {},
                            std::optional<QString> shortcut = std::nullopt) {
        return {children.isEmpty() ? MenuElement::Role::menuItem : MenuElement::Role::menu, title, enabled, children,
                shortcut};
    }
    static MenuElement bar(QList<MenuElement> menus) {
        MenuElement b{MenuElement::Role::menuBar, QString(), true, {}, std::nullopt};
        for (auto& m : menus) {
            m.role = MenuElement::Role::menuBarItem;
            b.children.append(m);
        }
        return b;
    }
};
