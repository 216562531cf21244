#pragma once

#include "Corvale/CorvaleExport.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <exception>

namespace Corvale {

// The account client's own failures, in the shape of an error object: a domain, a code and a
// user-info map whose "message" is the text to show. No message ever holds the token.
class CORVALE_EXPORT Error : public std::exception {
public:
    Error(QString domain, int code, QVariantMap userInfo);
    ~Error() override;

    QString domain() const { return m_domain; }
    int code() const { return m_code; }
    QVariantMap userInfo() const { return m_userInfo; }
    QString message() const;
    const char* what() const noexcept override;

    // Reading the profile with no token stored.
    static Error notSignedIn();
    // The keyring could not be read (and no older copy of the token exists) or not written.
    static Error keyringUnreadable(int status);
    static Error keyringUnwritable(int status);
    // A refreshed token that would break the request's headers.
    static Error unusableToken();
    // An operation before the application handed the client its session and keyring.
    static Error notSetUp();

    static const QString notSignedInDomain;
    static const QString keyringDomain;
    static const QString tokenDomain;

private:
    QString m_domain;
    int m_code;
    QVariantMap m_userInfo;
    QByteArray m_utf8;
};

} // namespace Corvale
