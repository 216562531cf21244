#pragma once

// The real pointer of the headless GNOME session (tests/gnome/gnome-session), moved as a mouse would
// through the shell's remote-desktop service. It starts pushed into the bottom-right corner (the
// pointer stops at the screen's edge; the shell's hot corner is the top-left one), so that where it
// goes from there is known.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QVariantList>

namespace testsupport {

class MutterPointer {
public:
    static constexpr QSize screen{1280, 800}; // the session's virtual monitor

    MutterPointer() {
        const QDBusMessage reply = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
            service(), QStringLiteral("/org/gnome/Mutter/RemoteDesktop"), service(), QStringLiteral("CreateSession")));
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return;
        m_session = reply.arguments().constFirst().value<QDBusObjectPath>().path();
        started = call(QStringLiteral("Start"), {}) && move(4 * screen.width(), 4 * screen.height());
    }
    ~MutterPointer() {
        if (!m_session.isEmpty())
            call(QStringLiteral("Stop"), {});
    }
    MutterPointer(const MutterPointer&) = delete;
    MutterPointer& operator=(const MutterPointer&) = delete;

    bool moveTo(QPoint to) {
        const QPoint by = to - m_at;
        m_at = to;
        return move(by.x(), by.y());
    }
    QPoint at() const { return m_at; }
    bool started = false;

private:
    static QString service() { return QStringLiteral("org.gnome.Mutter.RemoteDesktop"); }
    bool move(double dx, double dy) { return call(QStringLiteral("NotifyPointerMotionRelative"), {dx, dy}); }
    bool call(const QString& method, const QVariantList& arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(service(), m_session, service() + ".Session", method);
        message.setArguments(arguments);
        return QDBusConnection::sessionBus().call(message).type() == QDBusMessage::ReplyMessage;
    }
    QString m_session;
    QPoint m_at{screen.width() - 1, screen.height() - 1};
};

} // namespace testsupport
