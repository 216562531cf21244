#pragma once

#include <QString>

#include <stdexcept>

// A failed registration or unregistration of the login item; its message says what went wrong.
class LoginItemError : public std::runtime_error {
public:
    explicit LoginItemError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The application's own launch-at-login entry, in the manner of a service-management login item.
class LoginItem {
public:
    enum class Status { notRegistered, enabled, notFound };

    virtual ~LoginItem() = default;
    virtual Status status() const = 0;
    // Both throw LoginItemError when the entry cannot be written or removed.
    virtual void registerItem() = 0;
    virtual void unregisterItem() = 0;

    // The login item of this executable, unless a test installed another.
    static LoginItem& mainApp();
    static void setMainApp(LoginItem* item); // nullptr restores this executable's
};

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
