#pragma once

#include "Corvale/TokenBackend.h"

#include <QString>

#include <optional>

namespace Corvale {

// The account bearer token: a keyring item, with an older settings copy moved over on first read.
// Nothing is cached: every read asks the keyring again.
class TokenStore {
public:
    static const QString service;   // "kva.fsbjvxl.zdadasx"
    static const QString account;   // "bearerToken"
    static const QString legacyKey; // "bearerToken"

    explicit TokenStore(TokenBackend& backend) : m_backend(backend) {}

    // The token, or none when neither place holds one. A keyring that cannot be read is no
    // "none": the settings copy is used where it lies, else Error::keyringUnreadable is thrown.
    std::optional<QString> read();
    // Overwrites the item in place; the settings copy goes only once the keyring holds the token.
    // Throws Error::keyringUnwritable, leaving the stored token as it was.
    void store(const QString& token);
    void remove();

private:
    TokenBackend& m_backend;
};

} // namespace Corvale
