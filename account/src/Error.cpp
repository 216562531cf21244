/*
 * Builds the account client's exceptions: each factory pairs a domain and a code with a user-info
 * map holding the text to show. The constructor encodes that text as UTF-8 once, so what() only
 * hands out a pointer into the object. Keyring failures carry the keyring's own status as their
 * code; the others use fixed codes.
 */
#include "Corvale/Error.h"

namespace Corvale {

const QString Error::notSignedInDomain = QStringLiteral("User not logged in");
const QString Error::keyringDomain = QStringLiteral("Keyring unavailable");
const QString Error::tokenDomain = QStringLiteral("Unusable token");

// message() runs while the object is still being built and reads m_userInfo and m_domain. Both
// must stay declared before m_utf8 in the class, because members are initialised in declaration
// order.
Error::Error(QString domain, int code, QVariantMap userInfo)
    : m_domain(std::move(domain)), m_code(code), m_userInfo(std::move(userInfo)), m_utf8(message().toUtf8()) {}

Error::~Error() = default;

QString Error::message() const {
    const QString text = m_userInfo.value(QStringLiteral("message")).toString();
    // A missing or empty "message" falls back to the domain, so Error("X", 0, {}) shows "X".
    return text.isEmpty() ? m_domain : text;
}

const char* Error::what() const noexcept {
    return m_utf8.constData();
}

Error Error::notSignedIn() {
    return Error(notSignedInDomain, 401, {{QStringLiteral("message"), QStringLiteral("Please login to continue")}});
}

Error Error::keyringUnreadable(int status) {
    return Error(keyringDomain, status,
                 {{QStringLiteral("message"),
                   QStringLiteral("The account token could not be read: the keyring is unavailable or locked "
                                  "(status %1).")
                       .arg(status)}});
}

Error Error::keyringUnwritable(int status) {
    return Error(keyringDomain, status,
                 {{QStringLiteral("message"),
                   QStringLiteral("The new account token could not be saved in the keyring (status %1); the "
                                  "previous token stays.")
                       .arg(status)}});
}

Error Error::unusableToken() {
    return Error(tokenDomain, 0,
                 {{QStringLiteral("message"),
                   QStringLiteral("The account service sent a token with control characters; it was not stored.")}});
}

Error Error::notSetUp() {
    return Error(QStringLiteral("Account client not set up"), 0,
                 {{QStringLiteral("message"), QStringLiteral("The account client has not been set up.")}});
}

} // namespace Corvale
