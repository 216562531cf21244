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
