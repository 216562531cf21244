#pragma once

#include "platform/LoginItem.h"

// An XDG autostart entry "vantiro.desktop" in $XDG_CONFIG_HOME/autostart.
// It counts as enabled when the entry exists, starts this executable and is neither hidden nor
// switched off for GNOME; entries made by the user or another tool count the same way.
class XdgAutostartLoginItem final : public LoginItem {
public:
    static inline const QString entryName = QStringLiteral("vantiro.desktop");

    // Empty arguments mean $XDG_CONFIG_HOME/autostart and this process's executable.
    explicit XdgAutostartLoginItem(QString autostartFolder = {}, QString executable = {});

    Status status() const override;
    void registerItem() override;
    void unregisterItem() override;

    QString entryPath() const;

    // The Exec value that starts `program` with no arguments: quoted when the path holds a reserved
    // character, then escaped as a desktop-entry string value (backslashes and percent signs doubled).
    static QString execValue(const QString& program);
    // The program an Exec value starts (its first argument, unquoted and unescaped); empty when malformed.
    static QString programOfExec(const QString& exec);

private:
    QString m_folder;
    QString m_executable;
};
