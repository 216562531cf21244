#include "focus/PasteBack.h"

#include "focus/Focus.h"

#include "platform/ApplicationTable.h"
#include "platform/Console.h"
#include "platform/KeySynth.h"
#include "platform/Pasteboard.h"

#include "Rendak/Rendak.h"

#include <QElapsedTimer>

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
    if (target) {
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
            Console::line(QStringLiteral("⚠️ Focus: ") +
                          target->localizedName.value_or(QStringLiteral("the application")) +
                          QStringLiteral(" did not come to the front; the answer was not pasted."));
            co_return false;
        }
    }
    const std::optional<FrontApplication> receiver = target ? target : m_parts.frontWindow.frontmostApplication();
    const PasteMethod method =
        receiver ? ApplicationTable::pasteMethod(receiver->wmInstance, receiver->wmClass) : PasteMethod::controlV;
    if (method == PasteMethod::none) {
        Console::line(QStringLiteral("⚠️ Focus: ") +
                      receiver->localizedName.value_or(QStringLiteral("the application")) +
                      QStringLiteral(" has no known paste method; the answer was not pasted."));
        co_return false;
    }
    if (method == PasteMethod::shiftInsertPrimary)
        pasteboard.writeSelectionText(plain);
    if (!m_parts.keySynth.post(KeySynth::Shortcut::paste, target)) {
        Console::line(QStringLiteral("⚠️ Focus: the paste keystroke could not be sent."));
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> PasteBack::isMenuItemEnabled(QString title) {
    const std::optional<FrontApplication> front = m_parts.frontWindow.frontmostApplication();
    if (!front)
        co_return false;
    // Terminals have no menu to read here; the table knows what they offer.
    if (ApplicationTable::isTerminal(front->wmInstance, front->wmClass)) {
        if (title == QLatin1String("Copy"))
            co_return ApplicationTable::copyMethod(front->wmInstance, front->wmClass) != CopyMethod::none;
        if (title == QLatin1String("Paste"))
            co_return ApplicationTable::pasteMethod(front->wmInstance, front->wmClass) != PasteMethod::none;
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
