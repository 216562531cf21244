/*
 * Turns an "x-apple.systempreferences:" address into the command that opens the matching page of
 * the running Linux desktop, and starts it. The address is first mapped to a Page, then the page
 * and the desktop's name to a Command, which is dropped when its program is not installed; an
 * empty optional at any step means there is no page to open. commandFor() takes the desktop name
 * and the installed check as arguments, and open() supplies the real environment and executable
 * search. Callers reach an opener through shared(), which prefers one set with setShared().
 */
#include "linux/DesktopSettingsOpener.h"
#include "platform/SystemSettingsOpener.h"

#include "platform/Console.h"

#include <QProcess>
#include <QStandardPaths>

#include <atomic>

namespace {
// Not owned: nothing here deletes it, so an opener set here must outlive its use through shared().
// Null selects the built-in one.
std::atomic<SystemSettingsOpener*> installed{nullptr};

enum class Page { spokenContent, keyboard, microphone, accessibility, speechRecognition };

// The whole address must match, case included; a known pane with another query after the "?" gives
// nullopt.
std::optional<Page> pageOf(const QString& address) {
    static const struct {
        const char* address;
        Page page;
    } table[] = {
        {"x-apple.systempreferences:com.apple.Accessibility-Settings.extension?SpokenContent", Page::spokenContent},
        {"x-apple.systempreferences:com.apple.preference.keyboard", Page::keyboard},
        {"x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone", Page::microphone},
        {"x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility", Page::accessibility},
        {"x-apple.systempreferences:com.apple.preference.security?Privacy_SpeechRecognition", Page::speechRecognition},
    };
    for (const auto& entry : table) {
        if (address == QLatin1String(entry.address))
            return entry.page;
    }
    return std::nullopt;
}

using Command = SystemSettingsOpener::Command;

// What each desktop offers. Accessibility here is the X session itself and speech recognition the
// installed model: no desktop has a page that grants either.
std::optional<Command> desktopCommand(Page page, const QString& desktop) {
    // The variable may hold several names: "ubuntu:GNOME" becomes UBUNTU and GNOME, and matches
    // the GNOME branch.
    const QStringList names = desktop.toUpper().split(QLatin1Char(':'), Qt::SkipEmptyParts);
    const auto is = [&names](const char* name) { return names.contains(QLatin1String(name)); };
    if (is("GNOME") || is("UNITY") || is("BUDGIE") || is("CINNAMON")) {
        const QString program =
            is("CINNAMON") ? QStringLiteral("cinnamon-settings") : QStringLiteral("gnome-control-center");
        switch (page) {
        case Page::spokenContent:
            return Command{program, {QStringLiteral("universal-access")}};
        case Page::keyboard:
            return Command{program, {QStringLiteral("keyboard")}};
        case Page::microphone:
            return Command{program, {QStringLiteral("sound")}};
        // Returning here, not breaking, keeps these desktops away from the mixer fallback at the
        // end.
        default:
            return std::nullopt;
        }
    }
    if (is("KDE")) {
        switch (page) {
        case Page::spokenContent:
            return Command{QStringLiteral("systemsettings"), {QStringLiteral("kcm_access")}};
        case Page::keyboard:
            return Command{QStringLiteral("systemsettings"), {QStringLiteral("kcm_keyboard")}};
        case Page::microphone:
            return Command{QStringLiteral("systemsettings"), {QStringLiteral("kcm_pulseaudio")}};
        default:
            return std::nullopt;
        }
    }
    if (is("XFCE")) {
        switch (page) {
        case Page::spokenContent:
            return Command{QStringLiteral("xfce4-accessibility-settings"), {}};
        case Page::keyboard:
            return Command{QStringLiteral("xfce4-keyboard-settings"), {}};
        // Unlike the branches above, this goes on, so that the microphone page reaches the mixer
        // below.
        default:
            break;
        }
    }
    // Elsewhere the sound mixer's input tab is the one page there is.
    if (page == Page::microphone)
        return Command{QStringLiteral("pavucontrol"), {QStringLiteral("--tab=4")}};
    return std::nullopt;
}
} // namespace

std::optional<SystemSettingsOpener::Command>
SystemSettingsOpener::commandFor(const QString& address, const QString& desktop,
                                 const std::function<bool(const QString& program)>& installed) {
    const std::optional<Page> page = pageOf(address);
    if (!page)
        return std::nullopt;
    std::optional<Command> command = desktopCommand(*page, desktop);
    // Checked only after the choice is made, so a missing program is not replaced by another: KDE
    // without systemsettings gets nullopt for the microphone even where pavucontrol exists.
    if (command && !installed(command->program))
        return std::nullopt;
    return command;
}

SystemSettingsOpener& SystemSettingsOpener::shared() {
    if (SystemSettingsOpener* opener = installed.load())
        return *opener;
    static DesktopSettingsOpener desktopOpener;
    return desktopOpener;
}

void SystemSettingsOpener::setShared(SystemSettingsOpener* opener) {
    installed.store(opener);
}

// True means that the program was started, not that it showed the page. With XDG_CURRENT_DESKTOP
// unset the name is empty, and only the microphone address can yield a command.
bool DesktopSettingsOpener::open(const QString& address) {
    const std::optional<Command> command =
        commandFor(address, qEnvironmentVariable("XDG_CURRENT_DESKTOP"),
                   [](const QString& program) { return !QStandardPaths::findExecutable(program).isEmpty(); });
    if (!command) {
        Console::line(QStringLiteral("⚠️ This desktop has no settings page for ") + address);
        return false;
    }
    return QProcess::startDetached(command->program, command->arguments);
}
