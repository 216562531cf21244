#include "shell/DesktopNotice.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace DesktopNotice {

bool post(const QString& summary, const QString& body) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    const QString service = QStringLiteral("org.freedesktop.Notifications");
    QDBusMessage notify = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/Notifications"),
                                                         service, QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("com.vantiro.Vantiro")}};
    notify << QStringLiteral("Vantiro") << 0u << QStringLiteral("com.vantiro.Vantiro") << summary << body
           << QStringList() << hints << -1;
    return bus.call(notify, QDBus::Block, answerTimeoutMs).type() == QDBusMessage::ReplyMessage;
}

} // namespace DesktopNotice
