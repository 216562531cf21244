#include "linux/PortalScreenshot.h"

#include "platform/Console.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QFile>
#include <QPointer>
#include <QUrl>

#include <qcoro/qcorodbuspendingcall.h>
#include <qcoro/qcorosignal.h>

#include <memory>

namespace {

const QString portal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
constexpr std::chrono::milliseconds callLimit{5000};

} // namespace

PortalScreenshot::PortalScreenshot(QDBusConnection bus) : m_bus(std::move(bus)) {}

PortalScreenshot::~PortalScreenshot() = default;

bool PortalScreenshot::availableHere() {
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'));
    for (const QString& desktop : desktops) {
        if (desktop.compare(QLatin1String("GNOME"), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

std::optional<QImage> PortalScreenshot::failed(const QString& reason) {
    m_lastFailure = reason;
    Console::line(QStringLiteral("⚠️ Screenshot: ") + reason);
    return std::nullopt;
}

QCoro::Task<std::optional<QImage>> PortalScreenshot::take() {
    m_lastFailure.clear();
    if (!m_bus.isConnected())
        co_return failed(QStringLiteral("no session bus"));
    // The request's object path is known before the call, so its answer cannot be missed.
    const QString token = QStringLiteral("vantiro%1_%2").arg(QCoreApplication::applicationPid()).arg(++m_counter);
    QString sender = m_bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    QString requestPath = portalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
    auto watcher = std::make_unique<PortalRequestWatcher>();
    m_bus.connect(portal, requestPath, requestInterface, QStringLiteral("Response"), watcher.get(),
                  SLOT(response(uint, QVariantMap)));

    QDBusMessage message = QDBusMessage::createMethodCall(
        portal, portalPath, QStringLiteral("org.freedesktop.portal.Screenshot"), QStringLiteral("Screenshot"));
    const QVariantMap options{{QStringLiteral("handle_token"), token}, {QStringLiteral("interactive"), false}};
    message.setArguments({QString(), options});
    QPointer<PortalScreenshot> self(this);
    QDBusPendingCall pending = m_bus.asyncCall(message, int(callLimit.count()));
    const QDBusMessage reply = co_await pending;
    if (!self)
        co_return std::nullopt;
    if (reply.type() == QDBusMessage::ErrorMessage) {
        m_bus.disconnect(portal, requestPath, requestInterface, QStringLiteral("Response"), watcher.get(),
                         SLOT(response(uint, QVariantMap)));
        co_return failed(QStringLiteral("the portal refused: ") + reply.errorMessage());
    }
    const QList<QVariant> handle = reply.arguments();
    const QString actualPath = handle.isEmpty() ? QString() : handle.first().value<QDBusObjectPath>().path();
    if (!actualPath.isEmpty() && actualPath != requestPath) {
        // An older portal names its request itself.
        m_bus.disconnect(portal, requestPath, requestInterface, QStringLiteral("Response"), watcher.get(),
                         SLOT(response(uint, QVariantMap)));
        requestPath = actualPath;
        m_bus.connect(portal, requestPath, requestInterface, QStringLiteral("Response"), watcher.get(),
                      SLOT(response(uint, QVariantMap)));
    }
    if (!watcher->code) {
        PortalRequestWatcher* waiting = watcher.get();
        auto answer = qCoro(waiting, &PortalRequestWatcher::answered, answerLimit);
        co_await answer;
        if (!self)
            co_return std::nullopt;
    }
    m_bus.disconnect(portal, requestPath, requestInterface, QStringLiteral("Response"), watcher.get(),
                     SLOT(response(uint, QVariantMap)));
    if (!watcher->code) {
        // Withdrawn, so a late answer leaves no file behind unread.
        m_bus.asyncCall(QDBusMessage::createMethodCall(portal, requestPath, requestInterface, QStringLiteral("Close")),
                        int(callLimit.count()));
        co_return failed(QStringLiteral("the portal did not answer in time"));
    }
    if (*watcher->code == 1)
        co_return failed(QStringLiteral("the screenshot was cancelled"));
    if (*watcher->code != 0)
        co_return failed(QStringLiteral("the portal did not take the screenshot"));
    const QUrl uri(watcher->results.value(QStringLiteral("uri")).toString());
    if (!uri.isLocalFile())
        co_return failed(QStringLiteral("the portal gave no file"));
    const QString file = uri.toLocalFile();
    QImage image(file);
    // The picture is ours to use once; it does not stay in the user's folders.
    QFile::remove(file);
    if (image.isNull())
        co_return failed(QStringLiteral("the screenshot file cannot be read"));
    co_return image;
}
