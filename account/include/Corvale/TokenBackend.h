#pragma once

#include "Corvale/CorvaleExport.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace Corvale {

// The places the application keeps the token in: its keyring (generic-password items) and, for
// older installations, its settings. Status codes are the keychain's: 0 is success, -25300 is
// "no such item", anything else means the keyring could not be used.
class CORVALE_EXPORT TokenBackend {
public:
    enum Status : int { success = 0, itemNotFound = -25300 };

    struct Lookup {
        int status = itemNotFound;
        std::optional<QByteArray> data;
    };

    virtual ~TokenBackend();

    virtual Lookup loadSecret(const QString& service, const QString& account) = 0;
    // Replaces any item in place.
    virtual int storeSecret(const QString& service, const QString& account, const QByteArray& data) = 0;
    virtual int removeSecret(const QString& service, const QString& account) = 0;

    virtual std::optional<QString> setting(const QString& key) = 0;
    virtual void removeSetting(const QString& key) = 0;
};

} // namespace Corvale
