#pragma once

// The real pointer of the headless GNOME session (tests/gnome/gnome-session), moved as a mouse would
// through the shell's remote-desktop service. Each move starts from the bottom-right corner, where
// it is pushed first (the pointer stops at the screen's edge; the shell's hot corner is the top-left
// one), so that where it goes from there is known.
//
// Mutter 48 makes the session's pointer device only after Start has answered, and drops the motion
// that comes before it; GNOME 43 loses none. So the first move goes again until the caller sees the
// pointer arrive (Xwayland knows it over an X11 window); every later move reaches the same device.
#include "RunTask.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QVariantList>

#include <algorithm>
#include <chrono>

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
        started = call(QStringLiteral("Start"), {});
    }
    ~MutterPointer() {
        if (!m_session.isEmpty())
            call(QStringLiteral("Stop"), {});
    }
    MutterPointer(const MutterPointer&) = delete;
    MutterPointer& operator=(const MutterPointer&) = delete;

    bool moveTo(QPoint to) {
        if (!pushIntoCorner())
            return false;
        const QPoint by = to - m_at;
        m_at = to;
        return move(by.x(), by.y());
    }
    // Moves to `to` until `arrived` holds, sending the move again each `again` while the device may
    // not exist yet; false when it has not held within `limit`.
    template <typename Arrived>
    bool moveUntil(QPoint to, Arrived arrived, std::chrono::milliseconds limit,
                   std::chrono::milliseconds again = std::chrono::seconds(2)) {
        QDeadlineTimer deadline(limit);
        do {
            if (!moveTo(to))
                return false;
            if (waitUntil(arrived, std::min(again, std::chrono::milliseconds(deadline.remainingTime()))))
                return true;
        } while (!deadline.hasExpired());
        return false;
    }
    QPoint at() const { return m_at; }
    bool started = false;

private:
    static QString service() { return QStringLiteral("org.gnome.Mutter.RemoteDesktop"); }
    bool move(double dx, double dy) { return call(QStringLiteral("NotifyPointerMotionRelative"), {dx, dy}); }
    bool pushIntoCorner() {
        m_at = QPoint(screen.width() - 1, screen.height() - 1);
        return move(4 * screen.width(), 4 * screen.height());
    }
    bool call(const QString& method, const QVariantList& arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(service(), m_session, service() + ".Session", method);
        message.setArguments(arguments);
        return QDBusConnection::sessionBus().call(message).type() == QDBusMessage::ReplyMessage;
    }
    QString m_session;
    QPoint m_at{screen.width() - 1, screen.height() - 1};
};

} // namespace testsupport
