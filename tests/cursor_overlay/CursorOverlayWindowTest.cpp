#include "MouseTrackingManager.h"
#include "SparkleGroup.h"

#include <Sparvel/CursorOverlayWindow.h>
#include <Sparvel/SparkleViewModel.h>

#include <RunTask.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <memory>
#include <optional>
#include <vector>

using Sparvel::CursorOverlayWindow;
using Sparvel::MouseTrackingManager;
using Sparvel::SparkleViewModel;
using State = SparkleViewModel::AnimationState;
using testsupport::afterTurns;
using testsupport::holdsWhenTimerFires;
using testsupport::waitUntil;

namespace {

// Where the overlay's top-left corner belongs for a pointer position.
QPoint besidePointer(QPoint pointer) {
    return pointer + QPoint(10, 15);
}

// A plain window that records the presses it gets.
class Target : public QWidget {
public:
    Target() {
        setWindowTitle(QStringLiteral("target"));
        setGeometry(200, 200, 500, 500);
    }
    std::vector<QPoint> presses;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::white); }
    void mousePressEvent(QMouseEvent* event) override { presses.push_back(event->globalPosition().toPoint()); }
};

// Counts the timer events the event loop hands out while it runs, but those of the test's own timers.
class TimerCounter : public QObject {
public:
    TimerCounter() { qApp->installEventFilter(this); }
    QList<const QObject*> ignored;
    ~TimerCounter() override { qApp->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if ((event->type() == QEvent::Timer || event->type() == QEvent::ZeroTimerEvent) && !ignored.contains(watched))
            ++count;
        return false;
    }
};

// Runs the event loop until more than `events` are counted (true) or the limit passes (false);
// the counter leaves out the timers of this wait.
bool countExceeds(TimerCounter& counter, int events, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    QEventLoop loop;
    QTimer poll;
    QTimer end;
    end.setSingleShot(true);
    counter.ignored << &poll << &end;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (counter.count > events)
            loop.quit();
    });
    QObject::connect(&end, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start(10);
    end.start(limit);
    loop.exec();
    counter.ignored.clear();
    return counter.count > events;
}

// How many timer events come while a timer of `interval` runs, that timer left out.
int countedWhileTimerRuns(TimerCounter& counter, std::chrono::milliseconds interval) {
    QEventLoop loop;
    QTimer marker;
    marker.setSingleShot(true);
    marker.setTimerType(Qt::PreciseTimer);
    counter.ignored << &marker;
    int counted = -1;
    QObject::connect(&marker, &QTimer::timeout, &loop, [&] {
        counted = counter.count;
        loop.quit();
    });
    marker.start(interval);
    loop.exec();
    counter.ignored.clear();
    return counted;
}

// Pointer polls that a running tracker makes while a timer of this interval runs: several.
constexpr std::chrono::milliseconds severalPolls = MouseTrackingManager::pollInterval * 5;

class CursorOverlayWindowTest : public testing::Test {
protected:
    void SetUp() override {
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        root = DefaultRootWindow(display);
        SparkleViewModel::shared().setCurrentState(State::inactive);
        warp(QPoint(100, 100));
        overlay = std::make_unique<CursorOverlayWindow>();
        QApplication::processEvents();
    }

    void TearDown() override {
        if (display && sawButtonDown)
            button(false);
        SparkleViewModel::shared().setCurrentState(State::inactive);
        QApplication::processEvents();
        overlay.reset();
        target.reset();
        QApplication::processEvents();
        if (display)
            XCloseDisplay(display);
    }

    void warp(QPoint to) {
        XWarpPointer(display, None, root, 0, 0, 0, 0, to.x(), to.y());
        XSync(display, False);
    }
    void fakeMotion(QPoint to) {
        XTestFakeMotionEvent(display, -1, to.x(), to.y(), CurrentTime);
        XSync(display, False);
    }
    void button(bool down) {
        XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime);
        XSync(display, False);
        sawButtonDown = down;
    }

    // The overlay's place as the X server has it.
    std::optional<QPoint> serverPosition() {
        int x = 0;
        int y = 0;
        Window child = 0;
        if (!XTranslateCoordinates(display, Window(overlay->winId()), root, 0, 0, &x, &y, &child))
            return std::nullopt;
        return QPoint(x, y);
    }
    bool mapped() {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(display, Window(overlay->winId()), &attributes) &&
               attributes.map_state == IsViewable;
    }
    bool overlayAt(QPoint topLeft) { return mapped() && serverPosition() == topLeft && overlay->pos() == topLeft; }

    Window activeWindow() {
        const Atom property = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        Window active = None;
        if (XGetWindowProperty(display, root, property, 0, 1, False, XA_WINDOW, &type, &format, &count, &remaining,
                               &data) == Success &&
            data) {
            if (count == 1 && format == 32)
                active = *reinterpret_cast<Window*>(data);
            XFree(data);
        }
        return active;
    }

    // The child of the root that holds this window (the window manager's frame, if any).
    Window topLevelOf(Window window) {
        for (;;) {
            Window rootReturn = 0;
            Window parent = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(display, window, &rootReturn, &parent, &children, &count))
                return None;
            if (children)
                XFree(children);
            if (parent == root || parent == None)
                return window;
            window = parent;
        }
    }
    int stackingIndex(Window topLevel) {
        Window rootReturn = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        int index = -1;
        if (XQueryTree(display, root, &rootReturn, &parent, &children, &count)) {
            for (unsigned int i = 0; i < count; ++i)
                if (children[i] == topLevel)
                    index = int(i);
            XFree(children);
        }
        return index;
    }

    void showActiveTarget() {
        target = std::make_unique<Target>();
        target->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(target.get()));
        target->activateWindow();
        ASSERT_TRUE(waitUntil([&] { return activeWindow() == Window(target->winId()); }));
    }

    // Whether the window manager has handled everything sent to it so far: it answers a request for
    // a new window's frame extents, made now, only after what came before it.
    bool windowManagerCaughtUp() {
        const Window probe = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
        const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
        XEvent request{};
        request.xclient.type = ClientMessage;
        request.xclient.window = probe;
        request.xclient.message_type = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
        request.xclient.format = 32;
        XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
        XSync(display, False);
        const bool answered = waitUntil([&] {
            Atom type = None;
            int format = 0;
            unsigned long count = 0;
            unsigned long remaining = 0;
            unsigned char* data = nullptr;
            const bool set = XGetWindowProperty(display, probe, extents, 0, 4, False, XA_CARDINAL, &type, &format,
                                                &count, &remaining, &data) == Success &&
                             count == 4;
            if (data)
                XFree(data);
            return set;
        });
        XDestroyWindow(display, probe);
        XSync(display, False);
        return answered;
    }

    QColor screenPixel(QPoint at) {
        return QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), 1, 1).toImage().pixelColor(0, 0);
    }

    Display* display = nullptr;
    Window root = 0;
    bool sawButtonDown = false;
    std::unique_ptr<CursorOverlayWindow> overlay;
    std::unique_ptr<Target> target;
};

} // namespace

TEST_F(CursorOverlayWindowTest, ShowsBesideThePointerAndFollowsWarpsAndMotion) {
    EXPECT_FALSE(overlay->isVisible());
    warp(QPoint(400, 300));
    SparkleViewModel::shared().setCurrentState(State::listening);
    EXPECT_FALSE(overlay->isVisible()); // handled later on the event loop, never inside the assignment
    ASSERT_TRUE(waitUntil([&] { return overlayAt(besidePointer(QPoint(400, 300))); }));
    EXPECT_EQ(overlay->size(), QSize(20, 20));

    const QPoint warps[] = {{1500, 900}, {30, 40}, {1890, 1050}};
    for (QPoint to : warps) {
        warp(to);
        EXPECT_TRUE(waitUntil([&] { return overlayAt(besidePointer(to)); })) << to.x() << "," << to.y();
    }
    const QPoint motions[] = {{960, 540}, {961, 541}, {100, 1000}};
    for (QPoint to : motions) {
        fakeMotion(to);
        EXPECT_TRUE(waitUntil([&] { return overlayAt(besidePointer(to)); })) << to.x() << "," << to.y();
    }

    // Processing keeps showing and tracking.
    SparkleViewModel::shared().setCurrentState(State::processing);
    ASSERT_TRUE(waitUntil([&] { return overlay->sparkleGroup()->shownState() == State::processing; }));
    warp(QPoint(700, 600));
    EXPECT_TRUE(waitUntil([&] { return overlayAt(besidePointer(QPoint(700, 600))); }));
}

TEST_F(CursorOverlayWindowTest, FollowsDragsOverAnotherWindow) {
    showActiveTarget();
    fakeMotion(QPoint(250, 250));
    SparkleViewModel::shared().setCurrentState(State::listening);
    ASSERT_TRUE(waitUntil([&] { return overlayAt(besidePointer(QPoint(250, 250))); }));

    button(true);
    ASSERT_TRUE(waitUntil([&] { return !target->presses.empty(); }));
    for (QPoint to : {QPoint(300, 280), QPoint(420, 500), QPoint(600, 650)}) {
        fakeMotion(to);
        EXPECT_TRUE(waitUntil([&] { return overlayAt(besidePointer(to)); })) << to.x() << "," << to.y();
    }
    button(false);
    EXPECT_EQ(activeWindow(), Window(target->winId()));
}

TEST_F(CursorOverlayWindowTest, ShapedOnTopClickThroughAndNeverActive) {
    showActiveTarget();
    const QPoint pointer(300, 300);
    fakeMotion(pointer);
    SparkleViewModel::shared().setCurrentState(State::listening);
    const QPoint topLeft = besidePointer(pointer);
    ASSERT_TRUE(waitUntil([&] { return overlayAt(topLeft); }));

    // Hold the window still, then put the pointer on it and click.
    MouseTrackingManager::shared().stop();
    EXPECT_GT(stackingIndex(Window(overlay->winId())), stackingIndex(topLevelOf(Window(target->winId()))));

    // Only the sparkle shows: the star's centre is painted, the square's corner shows the window below.
    const QPoint centre = topLeft + QPoint(10, 10);
    ASSERT_TRUE(waitUntil([&] { return screenPixel(centre) != QColor(Qt::white); }));
    EXPECT_EQ(screenPixel(topLeft + QPoint(1, 1)), QColor(Qt::white));
    EXPECT_EQ(screenPixel(topLeft + QPoint(18, 18)), QColor(Qt::white));

    fakeMotion(centre);
    button(true);
    button(false);
    ASSERT_TRUE(waitUntil([&] { return !target->presses.empty(); }));
    EXPECT_EQ(target->presses.back(), centre);
    EXPECT_EQ(overlay->pos(), topLeft); // still there: the click went through it

    // A focus change the click caused is made by the window manager, and reaches us a turn later.
    ASSERT_TRUE(windowManagerCaughtUp());
    ASSERT_TRUE(afterTurns(3));
    EXPECT_EQ(activeWindow(), Window(target->winId()));
    EXPECT_FALSE(overlay->isActiveWindow());
    EXPECT_NE(QGuiApplication::focusWindow(), overlay->windowHandle());
}

// Without a compositing manager the overlay is cut to the sparkle; while one runs (an owner of
// _NET_WM_CM_S<screen>) it is whole and translucent. Each new state applies what the overlay
// knows then; the owner's arrival and leaving reach it by the server's notices.
TEST_F(CursorOverlayWindowTest, CutToTheSparkleOnlyWithoutACompositingManager) {
    warp(QPoint(400, 300));
    SparkleViewModel::shared().setCurrentState(State::listening);
    ASSERT_TRUE(waitUntil([&] { return overlayAt(besidePointer(QPoint(400, 300))); }));
    ASSERT_TRUE(waitUntil([&] { return !overlay->mask().isEmpty(); })) << "no mask without a compositing manager";

    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(display));
    const Atom selection = XInternAtom(display, name.constData(), False);
    const Window manager = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, selection, manager, CurrentTime);
    XSync(display, False);
    ASSERT_EQ(XGetSelectionOwner(display, selection), manager);
    bool listening = true;
    const auto nextState = [&] {
        listening = !listening;
        SparkleViewModel::shared().setCurrentState(listening ? State::listening : State::processing);
    };
    EXPECT_TRUE(waitUntil([&] {
        nextState();
        return overlay->isVisible() && overlay->mask().isEmpty();
    })) << "still cut while a compositing manager runs";

    XDestroyWindow(display, manager); // its selection goes with it
    XSync(display, False);
    EXPECT_TRUE(waitUntil([&] {
        nextState();
        return overlay->isVisible() && !overlay->mask().isEmpty();
    })) << "not cut again once the compositing manager has gone";
}

TEST_F(CursorOverlayWindowTest, InactiveHidesTheWindowAndStopsTracking) {
    warp(QPoint(500, 500));
    SparkleViewModel::shared().setCurrentState(State::listening);
    ASSERT_TRUE(waitUntil([&] { return overlayAt(besidePointer(QPoint(500, 500))); }));
    EXPECT_TRUE(MouseTrackingManager::shared().isMonitoring());

    SparkleViewModel::shared().setCurrentState(State::inactive);
    ASSERT_TRUE(waitUntil([&] { return !overlay->isVisible() && !mapped(); }));
    EXPECT_FALSE(MouseTrackingManager::shared().isMonitoring());
    EXPECT_EQ(MouseTrackingManager::shared().subscriberCount(), 0u);

    warp(QPoint(800, 200));
    // A tracker still running would see the warp on one of its polls.
    EXPECT_TRUE(holdsWhenTimerFires([&] { return overlay->pos() == besidePointer(QPoint(500, 500)); }, severalPolls));
    EXPECT_EQ(overlay->pos(), besidePointer(QPoint(500, 500)));
    EXPECT_FALSE(mapped());

    // The next state shows it again, at the pointer.
    SparkleViewModel::shared().setCurrentState(State::processing);
    EXPECT_TRUE(waitUntil([&] { return overlayAt(besidePointer(QPoint(800, 200))); }));
}

TEST_F(CursorOverlayWindowTest, HandlesStatesInTheOrderAssigned) {
    struct Case {
        std::vector<State> assigned;
        bool shownAfter;
    };
    const Case cases[] = {
        {{State::listening, State::inactive}, false},
        {{State::inactive, State::listening}, true},
        {{State::listening, State::processing, State::inactive, State::processing}, true},
        {{State::processing, State::listening, State::inactive}, false},
    };
    for (const Case& c : cases) {
        SparkleViewModel::shared().setCurrentState(State::inactive);
        ASSERT_TRUE(waitUntil([&] { return !overlay->isVisible(); }));
        for (State state : c.assigned)
            SparkleViewModel::shared().setCurrentState(state);
        // Each assignment is handled on a queued call of its own.
        ASSERT_TRUE(afterTurns(2));
        EXPECT_EQ(overlay->isVisible(), c.shownAfter);
        EXPECT_TRUE(waitUntil([&] { return mapped() == c.shownAfter; }));
        EXPECT_EQ(MouseTrackingManager::shared().isMonitoring(), c.shownAfter);
        EXPECT_EQ(MouseTrackingManager::shared().subscriberCount(), c.shownAfter ? 1u : 0u);
    }
}

TEST_F(CursorOverlayWindowTest, IdleOverlayRunsNoTimer) {
    auto overlayTimers = [&] {
        std::size_t timers = 0;
        QList<QObject*> objects = overlay->findChildren<QObject*>();
        objects << overlay.get() << &MouseTrackingManager::shared()
                << MouseTrackingManager::shared().findChildren<QObject*>();
        for (QObject* object : objects)
            timers += QAbstractEventDispatcher::instance()->registeredTimers(object).size();
        return timers;
    };
    // Idle: no timer comes while one of ours runs for several of the tracker's polls.
    {
        TimerCounter counter;
        EXPECT_EQ(countedWhileTimerRuns(counter, severalPolls), 0);
        EXPECT_EQ(overlayTimers(), 0u);
    }
    SparkleViewModel::shared().setCurrentState(State::listening);
    ASSERT_TRUE(waitUntil([&] { return overlay->isVisible(); }));
    {
        TimerCounter counter;
        EXPECT_TRUE(countExceeds(counter, 5)); // the probe sees the pointer poll and the pulse
        EXPECT_GT(overlayTimers(), 0u);
    }
    SparkleViewModel::shared().setCurrentState(State::inactive);
    ASSERT_TRUE(waitUntil([&] { return !overlay->isVisible(); }));
    // The stopped monitor is deleted, and the animations' driver stopped, on queued calls.
    ASSERT_TRUE(afterTurns(3));
    {
        TimerCounter counter;
        EXPECT_EQ(countedWhileTimerRuns(counter, severalPolls), 0);
        EXPECT_EQ(overlayTimers(), 0u);
    }
}

TEST_F(CursorOverlayWindowTest, TrackerInstallsOneMonitorPairForAnyNumberOfSubscribers) {
    MouseTrackingManager& tracker = MouseTrackingManager::shared();
    std::vector<QPoint> first;
    std::vector<QPoint> second;
    tracker.subscribe([&](const Sparvel::MouseEvent& event) { first.push_back(event.globalPosition); });
    tracker.subscribe([&](const Sparvel::MouseEvent& event) { second.push_back(event.globalPosition); });
    warp(QPoint(640, 480));
    ASSERT_TRUE(waitUntil([&] { return !first.empty() && !second.empty(); }));
    // A second monitor pair would deliver the warp again on a later poll.
    EXPECT_TRUE(holdsWhenTimerFires([&] { return first.size() == 1 && second.size() == 1; }, severalPolls));
    EXPECT_EQ(first, std::vector<QPoint>{QPoint(640, 480)});
    EXPECT_EQ(second, std::vector<QPoint>{QPoint(640, 480)});

    // A click without motion is no movement.
    button(true);
    button(false);
    EXPECT_TRUE(holdsWhenTimerFires([&] { return first.size() == 1; }, severalPolls));
    EXPECT_EQ(first.size(), 1u);

    tracker.stop();
    EXPECT_FALSE(tracker.isMonitoring());
    warp(QPoint(10, 10));
    EXPECT_TRUE(holdsWhenTimerFires([&] { return first.size() == 1 && second.size() == 1; }, severalPolls));
    EXPECT_EQ(first.size(), 1u);
    EXPECT_EQ(second.size(), 1u);
}
