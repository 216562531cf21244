#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Opens the desktop's own settings page for one of the five system-settings addresses the
// assistant knows ("x-apple.systempreferences:..."): the Spoken Content page, the Keyboard pane and
// the Microphone, Accessibility and Speech Recognition privacy pages. A page the desktop lacks
// opens nothing.
class SystemSettingsOpener {
public:
    struct Command {
        QString program;
        QStringList arguments;
        friend bool operator==(const Command&, const Command&) = default;
    };

    virtual ~SystemSettingsOpener() = default;
    // True when a settings program was started.
    virtual bool open(const QString& address) = 0;

    // The program and arguments that show the address on the desktop named as in
    // XDG_CURRENT_DESKTOP, using only programs for which `installed` answers true.
    static std::optional<Command> commandFor(const QString& address, const QString& desktop,
                                             const std::function<bool(const QString& program)>& installed);

    // The process opener: the desktop's, unless a test installed another.
    static SystemSettingsOpener& shared();
    static void setShared(SystemSettingsOpener* opener); // nullptr restores the desktop's
};
