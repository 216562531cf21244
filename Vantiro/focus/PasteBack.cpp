#include "focus/PasteBack.h"

#include "focus/Focus.h"

#include "platform/ApplicationTable.h"
#include "platform/Console.h"
#include "platform/KeySynth.h"
#include "platform/Pasteboard.h"

#include "Rendak/Rendak.h"

#include <QElapsedTimer>

#include <algorithm>
#include <functional>

#include <qcoro/qcorotimer.h>

namespace {
const QString textType = QStringLiteral("text/plain");
const QString htmlType = QStringLiteral("text/html");
} // namespace

PasteBack::PasteBack(Parts parts) : m_parts(parts) {}

PasteBack::~PasteBack() {
    *m_alive = false;
}

int PasteBack::putOnPasteboard(const QString& markdown) {
    // The plain text is the answer's own characters: a rendering would drop what looks like markup
    // ("<b>", "&amp;", "*stars*"). Rich text sits beside it for the applications that take it.
    const QString html = Rendak::Html(markdown).convert();
    const QString& plain = markdown;
    Pasteboard& pasteboard = m_parts.pasteboard;
    pasteboard.write({{htmlType, html.toUtf8()}, {textType, plain.toUtf8()}});
    const int count = pasteboard.changeCount();
    pasteboard.lastAnswerChangeCount = count;
    return count;
}

QCoro::Task<bool> PasteBack::pasteInto(std::optional<FrontApplication> target, QString plain) {
    Pasteboard& pasteboard = m_parts.pasteboard;
    const std::weak_ptr<bool> alive = m_alive;
    const QString nameOfTarget =
        target ? target->localizedName.value_or(QStringLiteral("the application")) : QStringLiteral("the application");
    if (target && !target->unknown()) {
        FrontWindow& frontWindow = m_parts.frontWindow;
        bool active = frontWindow.isActive(*target);
        if (!active && frontWindow.requestActivation(*target)) {
            QElapsedTimer waited;
            waited.start();
            while (!active && waited.elapsed() < Focus::activationLimit.count()) {
                co_await QCoro::sleepFor(Focus::activationPollInterval);
                if (alive.expired())
                    co_return false;
                active = frontWindow.isActive(*target);
            }
        }
        if (!active) {
            Console::line(QStringLiteral("⚠️ Focus: ") + nameOfTarget +
                          QStringLiteral(" did not come to the front; the answer was not pasted."));
            co_return false;
        }
    }
    const std::optional<FrontApplication> receiver = target ? target : m_parts.frontWindow.frontmostApplication();
    PasteMethod method = PasteMethod::controlV;
    if (receiver && receiver->unknown()) {
        // A window that says nothing about itself (a Wayland window): the accessibility tree may
        // still tell a terminal, which takes its own key, from a text field; anything else gets
        // no keystroke it might take for something else.
        if (!m_parts.frontWindow.isActive(*receiver)) {
            Console::line(QStringLiteral("⚠️ Focus: the window the answer was asked from is not in front; the "
                                         "answer was not pasted."));
            co_return false;
        }
        const auto probing = m_parts.menuProbe.focusedElement(*receiver);
        const std::optional<FocusedElement> focused = co_await probing;
        if (alive.expired())
            co_return false;
        if (focused && focused->role == FocusedElement::Role::terminal) {
            const KnownApplication* known = ApplicationTable::find(focused->application, focused->application);
            method = known && known->role == ApplicationRole::terminal ? known->paste : PasteMethod::controlShiftV;
        } else if (focused && focused->editable) {
            method = PasteMethod::controlV;
        } else {
            Console::line(QStringLiteral("⚠️ Focus: the window in front is not known to take a paste; the answer "
                                         "was not pasted."));
            co_return false;
        }
    } else if (receiver) {
        method = ApplicationTable::pasteMethod(receiver->wmInstance, receiver->wmClass);
        if (ApplicationTable::asksBeforeControlCharacters(receiver->wmInstance, receiver->wmClass) &&
            std::any_of(plain.cbegin(), plain.cend(), [](QChar c) { return c.unicode() < 0x20; })) {
            Console::line(QStringLiteral("⚠️ Focus: ") + receiver->localizedName.value_or(nameOfTarget) +
                          QStringLiteral(" would ask before pasting control characters; the answer was not "
                                         "pasted."));
            co_return false;
        }
    }
    if (method == PasteMethod::none) {
        Console::line(QStringLiteral("⚠️ Focus: ") +
                      receiver->localizedName.value_or(QStringLiteral("the application")) +
                      QStringLiteral(" has no known paste method; the answer was not pasted."));
        co_return false;
    }
    if (method == PasteMethod::shiftInsertPrimary)
        pasteboard.writeSelectionText(plain);
    const auto pasting = m_parts.keySynth.paste(target, method);
    const KeySynth::Delivery delivery = co_await pasting;
    if (alive.expired())
        co_return false;
    switch (delivery) {
    case KeySynth::Delivery::notSent:
        Console::line(QStringLiteral("⚠️ Focus: the paste keystroke could not be sent."));
        co_return false;
    case KeySynth::Delivery::notTaken:
        Console::line(QStringLiteral("⚠️ Focus: ") +
                      (receiver ? receiver->localizedName.value_or(nameOfTarget) : nameOfTarget) +
                      QStringLiteral(" did not take the paste; the answer was not pasted."));
        co_return false;
    case KeySynth::Delivery::delivered:
        break;
    }
    co_return true;
}

QCoro::Task<bool> PasteBack::isMenuItemEnabled(QString title, std::optional<FrontApplication> of) {
    const std::weak_ptr<bool> alive = m_alive;
    const std::optional<FrontApplication> front = of ? of : m_parts.frontWindow.frontmostApplication();
    if (!front)
        co_return false;
    // Terminals have no menu to read here; the table knows what they offer.
    if (ApplicationTable::isTerminal(front->wmInstance, front->wmClass)) {
        if (title == QLatin1String("Copy"))
            co_return ApplicationTable::copyMethod(front->wmInstance, front->wmClass) != CopyMethod::none;
        if (title == QLatin1String("Paste"))
            co_return ApplicationTable::pasteMethod(front->wmInstance, front->wmClass) != PasteMethod::none;
    }
    if (title == QLatin1String("Paste")) {
        // What has the focus says whether a paste can land at all: a document view or a page
        // that takes no text cannot, whatever its menus offer.
        const auto probing = m_parts.menuProbe.focusedElement(*front);
        const std::optional<FocusedElement> focused = co_await probing;
        if (alive.expired())
            co_return false;
        if (focused)
            co_return focused->editable || focused->role == FocusedElement::Role::terminal;
        if (front->unknown())
            co_return false; // nothing says what is in front
    }
    const auto probing = m_parts.menuProbe.menuBar(*front);
    const std::optional<MenuElement> bar = co_await probing;
    if (!bar)
        co_return true; // nothing to read: the application may well offer it
    const std::optional<MenuElement> item = findMenuItem(title, *bar);
    if (!item)
        co_return true; // not found is not absent: its accelerator may just be unlisted
    co_return item->enabled.value_or(true);
}

namespace {
// The accelerators an editing command has on X11 desktops, in MenuElement's form.
QStringList standardShortcuts(const QString& title) {
    if (title == QLatin1String("Copy"))
        return {QStringLiteral("Ctrl+C"), QStringLiteral("Ctrl+INS"), QStringLiteral("Ctrl+Shift+C")};
    if (title == QLatin1String("Paste"))
        return {QStringLiteral("Ctrl+V"), QStringLiteral("Shift+INS"), QStringLiteral("Ctrl+Shift+V")};
    return {};
}

std::optional<MenuElement> findItem(const MenuElement& element, const std::function<bool(const MenuElement&)>& match) {
    for (const MenuElement& child : element.children) {
        if (child.role == MenuElement::Role::menuItem && match(child))
            return child;
        if (auto found = findItem(child, match))
            return found;
    }
    return std::nullopt;
}
} // namespace

std::optional<MenuElement> PasteBack::findMenuItem(const QString& title, const MenuElement& element) {
    const QStringList shortcuts = standardShortcuts(title);
    if (shortcuts.isEmpty())
        return findItem(element, [&](const MenuElement& item) { return item.title && *item.title == title; });
    // The first accelerator any item carries wins, so Ctrl+C is preferred to Ctrl+Insert.
    for (const QString& shortcut : shortcuts)
        if (auto found = findItem(element, [&](const MenuElement& item) { return item.shortcut == shortcut; }))
            return found;
    return std::nullopt;
}
