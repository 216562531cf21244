// The sparkle under GNOME's Wayland session, against a real headless gnome-shell
// (tests/gnome/gnome-session): Xwayland knows the pointer only over X11 windows, so the sparkle
// shows beside it there and hides while the pointer is over anything else (here the shell's top
// bar), where Xwayland's pointer would stand still at the last X11 spot.
#include <Sparvel/CursorOverlayWindow.h>
#include <Sparvel/SparkleViewModel.h>

#include "RunTask.h"

#include <QCursor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QPainter>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using State = Sparvel::SparkleViewModel::AnimationState;

namespace {

// Time for a window of a loaded machine to come up and answer; a lower bound, never a measurement.
constexpr auto windowLimit = 60s;

const QString remoteDesktop = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
const QString sessionInterface = QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session");

// Moves the real pointer, as a mouse would, through the shell's remote-desktop service.
class Mouse {
public:
    Mouse() {
        QDBusMessage reply = QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(remoteDesktop, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"),
                                           remoteDesktop, QStringLiteral("CreateSession")));
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return;
        path = reply.arguments().constFirst().value<QDBusObjectPath>().path();
        started = call(QStringLiteral("Start"), {});
    }
    ~Mouse() {
        if (!path.isEmpty())
            call(QStringLiteral("Stop"), {});
    }
    bool move(double dx, double dy) { return call(QStringLiteral("NotifyPointerMotionRelative"), {dx, dy}); }
    bool started = false;

private:
    bool call(const QString& method, const QVariantList& arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(remoteDesktop, path, sessionInterface, method);
        message.setArguments(arguments);
        return QDBusConnection::sessionBus().call(message).type() == QDBusMessage::ReplyMessage;
    }
    QString path;
};

// An X11 window of the test's own, which Xwayland knows the pointer over.
class X11Window : public QWidget {
public:
    X11Window() {
        setWindowTitle(QStringLiteral("X11 window"));
        resize(400, 300);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::white); }
};

} // namespace

TEST(GnomeSparkle, ShowsBesideThePointerOverX11WindowsAndHidesElsewhere) {
    X11Window window;
    window.show();
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return window.isVisible() && window.windowHandle()->isExposed(); }, windowLimit));
    Sparvel::CursorOverlayWindow overlay;
    overlay.setHiddenOffX11Windows(true);

    Mouse mouse;
    ASSERT_TRUE(mouse.started);
    // Pushed into the bottom-right corner first (the pointer stops at the screen's edge; the
    // shell's hot corner is the top-left one), so that where it goes from there is known.
    const QSize screen(1280, 800); // tests/gnome/gnome-session's virtual monitor
    ASSERT_TRUE(mouse.move(4 * screen.width(), 4 * screen.height()));
    QPoint pointer(screen.width() - 1, screen.height() - 1);
    const auto moveTo = [&](QPoint to) {
        const QPoint by = to - pointer;
        pointer = to;
        return mouse.move(by.x(), by.y());
    };
    const QPoint inWindow = window.mapToGlobal(window.rect().center());
    ASSERT_TRUE(moveTo(inWindow));
    ASSERT_TRUE(testsupport::waitUntil([&] { return QCursor::pos() == inWindow; }, windowLimit))
        << QCursor::pos().x() << "," << QCursor::pos().y();

    Sparvel::SparkleViewModel::shared().setCurrentState(State::listening);
    const auto besidePointer = [&] { return overlay.isVisible() && overlay.pos() == pointer + QPoint(10, 15); };
    EXPECT_TRUE(testsupport::waitUntil(besidePointer, windowLimit));

    // Over the shell's top bar Xwayland's pointer stays at the last spot in the window.
    ASSERT_TRUE(moveTo(QPoint(screen.width() / 2, 10)));
    EXPECT_TRUE(testsupport::waitUntil([&] { return !overlay.isVisible(); }, windowLimit));
    EXPECT_EQ(QCursor::pos(), inWindow);

    // Back over the window it shows beside the pointer again.
    ASSERT_TRUE(moveTo(inWindow + QPoint(20, 20)));
    EXPECT_TRUE(testsupport::waitUntil(besidePointer, windowLimit));

    Sparvel::SparkleViewModel::shared().setCurrentState(State::inactive);
    EXPECT_TRUE(testsupport::waitUntil([&] { return !overlay.isVisible(); }, windowLimit));
}
