#include "linux/PortalScreenshot.h"

#include "platform/Console.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QStandardPaths>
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
    const QStringList desktops =
        qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& desktop : desktops) {
        if (desktop.compare(QLatin1String("GNOME"), Qt::CaseInsensitive) == 0)
            return true;
    }
    return !screenshotBackendFor(desktops, QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
                .isEmpty();
}

QCoro::Task<std::optional<bool>> PortalScreenshot::kwinTakesScreenshots(QDBusConnection bus) {
    QDBusPendingCall pending =
        bus.asyncCall(QDBusMessage::createMethodCall(
                          QStringLiteral("org.kde.KWin"), QStringLiteral("/org/kde/KWin/ScreenShot2"),
                          QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect")),
                      int(callLimit.count()));
    const QDBusMessage reply = co_await pending;
    if (reply.type() == QDBusMessage::ErrorMessage &&
        reply.errorName() != QLatin1String("org.freedesktop.DBus.Error.UnknownObject") &&
        reply.errorName() != QLatin1String("org.freedesktop.DBus.Error.UnknownMethod"))
        co_return std::nullopt;
    co_return reply.type() == QDBusMessage::ReplyMessage&& reply.arguments().value(0).toString().contains(
                                  QLatin1String("\"org.kde.KWin.ScreenShot2\""));
}

QString PortalScreenshot::screenshotBackendFor(const QStringList& desktops, const QStringList& dataFolders) {
    // The portal picks a back end whose UseIn names the desktop; only when none does, any other,
    // which fails on a desktop it was not made for.
    for (const QString& folder : dataFolders) {
        const QDir portals(folder + QStringLiteral("/xdg-desktop-portal/portals"));
        for (const QString& name : portals.entryList({QStringLiteral("*.portal")}, QDir::Files, QDir::Name)) {
            QFile file(portals.filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            QStringList interfaces, useIn;
            QString busName;
            for (const QByteArray& raw : file.readAll().split('\n')) {
                const QString line = QString::fromUtf8(raw).trimmed();
                const QString value = line.section(QLatin1Char('='), 1).trimmed();
                if (line.startsWith(QLatin1String("Interfaces=")))
                    interfaces = value.split(QLatin1Char(';'), Qt::SkipEmptyParts);
                else if (line.startsWith(QLatin1String("UseIn=")))
                    useIn = value.split(QLatin1Char(';'), Qt::SkipEmptyParts);
                else if (line.startsWith(QLatin1String("DBusName=")))
                    busName = value;
            }
            if (!interfaces.contains(QLatin1String("org.freedesktop.impl.portal.Screenshot")))
                continue;
            for (const QString& desktop : desktops)
                for (const QString& use : useIn)
                    if (use.trimmed().compare(desktop.trimmed(), Qt::CaseInsensitive) == 0)
                        return busName;
        }
    }
    return {};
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
    // 1 is "cancelled", which KDE's back end also answers when it could not take the picture.
    if (*watcher->code != 0)
        co_return failed(QStringLiteral("the desktop did not take the screenshot (it was cancelled, or it failed: "
                                        "response %1)")
                             .arg(*watcher->code));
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
