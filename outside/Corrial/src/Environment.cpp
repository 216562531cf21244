/*
 * Decides whether a base address can take requests and joins route paths to it. Call problem()
 * first, as APIService does, because url() reports no reason when the address is unusable.
 */
#include "Corrial/Environment.h"

#include <QRegularExpression>

namespace Corrial {

namespace {
bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    static const QRegularExpression ipv4Loopback(QStringLiteral(R"(^127(\.\d{1,3}){3}$)"));
    return host == QLatin1String("::1") || ipv4Loopback.match(host).hasMatch();
}
} // namespace

std::optional<QString> Environment::problem() const {
    if (baseURL.trimmed().isEmpty())
        return QStringLiteral("No service address is configured.");
    const QUrl base(baseURL, QUrl::StrictMode);
    // A query or fragment in the base would take in the path that url() appends at the end.
    if (!base.isValid() || base.host().isEmpty() || !base.query().isEmpty() || !base.fragment().isEmpty() ||
        !base.userInfo().isEmpty())
        return QStringLiteral("The service address is not a valid web address.");
    const QString scheme = base.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return std::nullopt;
    if (scheme == QLatin1String("http") && isLoopbackHost(base.host()))
        return std::nullopt;
    return QStringLiteral("The service address must use https.");
}

QUrl Environment::url(const QString& path) const {
    QString base = baseURL.trimmed();
    // A base ending in "/v1/" and the path "notes" join as "/v1/notes", with exactly one slash
    // between them.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const QString tail = path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
    return QUrl(base + tail, QUrl::StrictMode);
}

Environment Default::environment() {
    return Environment{QStringLiteral(VANTIRO_BACKEND_BASE_URL)};
}

} // namespace Corrial
