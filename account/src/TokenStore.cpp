/*
 * Keeps the bearer token in the keyring and retires the older settings copy. A read prefers the
 * keyring and falls back to the settings, moving that copy over when the keyring has no item.
 * Writing and removing also clear the settings copy, so an outdated token can't return from there.
 */
#include "TokenStore.h"

#include "Corvale/Error.h"

#include <QtGlobal>

namespace Corvale {

const QString TokenStore::service = QStringLiteral("kva.fsbjvxl.zdadasx");
const QString TokenStore::account = QStringLiteral("bearerToken");
const QString TokenStore::legacyKey = QStringLiteral("bearerToken");

TokenBackend::~TokenBackend() = default;

std::optional<QString> TokenStore::read() {
    const TokenBackend::Lookup lookup = m_backend.loadSecret(service, account);
    if (lookup.status == TokenBackend::success && lookup.data)
        return QString::fromUtf8(*lookup.data);

    const std::optional<QString> legacy = m_backend.setting(legacyKey);
    // A success status without data is treated like a missing item. Any other status skips the
    // move, as the keyring may still hold a token that can't be seen now.
    if (lookup.status == TokenBackend::itemNotFound || (lookup.status == TokenBackend::success && !lookup.data)) {
        if (!legacy)
            return std::nullopt;
        // Moved only once the keyring really holds it; otherwise it stays where it was.
        if (m_backend.storeSecret(service, account, legacy->toUtf8()) == TokenBackend::success)
            m_backend.removeSetting(legacyKey);
        return legacy;
    }
    if (legacy)
        return legacy;
    throw Error::keyringUnreadable(lookup.status);
}

void TokenStore::store(const QString& token) {
    const int status = m_backend.storeSecret(service, account, token.toUtf8());
    if (status != TokenBackend::success)
        throw Error::keyringUnwritable(status);
    m_backend.removeSetting(legacyKey);
}

void TokenStore::remove() {
    const int status = m_backend.removeSecret(service, account);
    if (status != TokenBackend::success && status != TokenBackend::itemNotFound)
        qWarning("Corvale: the account token could not be removed from the keyring (status %d)", status);
    // Cleared even when the keyring removal failed; a copy left here would be moved back into the
    // keyring by the next read() and undo the sign-out.
    m_backend.removeSetting(legacyKey);
}

} // namespace Corvale
