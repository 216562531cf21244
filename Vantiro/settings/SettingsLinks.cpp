/*
 * Supplies page addresses fixed at build time and hands an address to the desktop only if it
 * parses strictly and names a scheme.
 */
#include "settings/SettingsLinks.h"

#include <QDesktopServices>
#include <QUrl>

namespace SettingsLinks {
QString apiKeyHelpURL() {
    return QStringLiteral(VANTIRO_API_KEY_HELP_URL);
}
QString helpURL() {
    return QStringLiteral(VANTIRO_HELP_URL);
}
QString termsURL() {
    return QStringLiteral(VANTIRO_TERMS_URL);
}
QString privacyURL() {
    return QStringLiteral(VANTIRO_PRIVACY_URL);
}

bool open(const QString& address) {
    const QUrl url(address, QUrl::StrictMode);
    // A relative address such as "help" can be valid, so the scheme is tested separately.
    if (address.isEmpty() || !url.isValid() || url.scheme().isEmpty())
        return false;
    return QDesktopServices::openUrl(url);
}
} // namespace SettingsLinks
