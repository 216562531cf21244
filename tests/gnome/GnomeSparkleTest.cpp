// The sparkle under GNOME's Wayland session, against a real headless gnome-shell
// (tests/gnome/gnome-session): Xwayland knows the pointer only over X11 windows, so the sparkle
// shows beside it there and hides while the pointer is over anything else (here the shell's top
// bar), where Xwayland's pointer would stand still at the last X11 spot.
#include <Sparvel/CursorOverlayWindow.h>
#include <Sparvel/SparkleViewModel.h>

#include "MutterPointer.h"
#include "RunTask.h"

#include <QCursor>
#include <QPainter>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using State = Sparvel::SparkleViewModel::AnimationState;

namespace {

// Time for a window of a loaded machine to come up and answer; a lower bound, never a measurement.
constexpr auto windowLimit = 60s;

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

    testsupport::MutterPointer mouse;
    ASSERT_TRUE(mouse.started);
    const QPoint inWindow = window.mapToGlobal(window.rect().center());
    ASSERT_TRUE(mouse.moveUntil(
        inWindow, [&] { return QCursor::pos() == inWindow; }, windowLimit))
        << QCursor::pos().x() << "," << QCursor::pos().y();

    Sparvel::SparkleViewModel::shared().setCurrentState(State::listening);
    const auto besidePointer = [&] { return overlay.isVisible() && overlay.pos() == mouse.at() + QPoint(10, 15); };
    EXPECT_TRUE(testsupport::waitUntil(besidePointer, windowLimit));

    // Over the shell's top bar Xwayland's pointer stays at the last spot in the window. The shell
    // may drop a move now and then (once in about ten runs the pointer never left the window), and
    // nothing X11 can see tells whether it arrived: it is sent again until the sparkle hides.
    EXPECT_TRUE(mouse.moveUntil(
        QPoint(testsupport::MutterPointer::screen.width() / 2, 10), [&] { return !overlay.isVisible(); }, windowLimit));
    EXPECT_EQ(QCursor::pos(), inWindow);

    // Back over the window it shows beside the pointer again.
    ASSERT_TRUE(mouse.moveTo(inWindow + QPoint(20, 20)));
    EXPECT_TRUE(testsupport::waitUntil(besidePointer, windowLimit));

    Sparvel::SparkleViewModel::shared().setCurrentState(State::inactive);
    EXPECT_TRUE(testsupport::waitUntil([&] { return !overlay.isVisible(); }, windowLimit));
}
