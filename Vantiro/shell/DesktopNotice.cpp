/*
 * Sends a desktop notification over the session bus, either waiting for the server's reply or not;
 * both ways share one message builder.
 */
#include "shell/DesktopNotice.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>
#include <QVariantMap>

namespace DesktopNotice {

namespace {
QDBusMessage notifyMessage(const QString& summary, const QString& body) {
    const QString service = QStringLiteral("org.freedesktop.Notifications");
    QDBusMessage notify = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/Notifications"),
                                                         service, QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("com.vantiro.Vantiro")}};
    // The order and types are those Notify expects: 0u replaces no earlier notice, the empty list
    // offers no buttons, and -1 leaves the display time to the server.
    notify << QStringLiteral("Vantiro") << 0u << QStringLiteral("com.vantiro.Vantiro") << summary << body
           << QStringList() << hints << -1;
    return notify;
}
} // namespace

bool post(const QString& summary, const QString& body) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    // An error reply or a timeout is not a ReplyMessage, so both count as failure.
    return bus.call(notifyMessage(summary, body), QDBus::Block, answerTimeoutMs).type() == QDBusMessage::ReplyMessage;
}

// The pending reply is dropped, so the caller never learns of a failure.
void postWithoutWaiting(const QString& summary, const QString& body) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected())
        bus.asyncCall(notifyMessage(summary, body), answerTimeoutMs);
}

} // namespace DesktopNotice
