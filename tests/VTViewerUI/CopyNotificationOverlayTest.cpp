/*
 * Runs the copy message through its showing, its automatic hide and repeated calls of setShowing,
 * against real timers and the real fade animation. Two states are followed separately: isShowing()
 * is the logical state that the hide timer ends, while isMessageInserted() stays true until the
 * fade-out has finished. The timing tests start a clock before the first call and wait for the
 * fade to end before acting again, so that the hides scheduled by different calls can be told
 * apart.
 */
#include "VTViewerUI/CopyNotificationOverlay.h"

#include "RunTask.h"
#include "ViewerTestSupport.h"

#include <QElapsedTimer>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>

#include <gtest/gtest.h>

using testsupport::holdsWhenTimerFires;
using testsupport::waitUntil;

namespace {

class CopyToast : public testing::Test {
protected:
    void SetUp() override {
        // The geometry checks measure against this size, and the overlay is expected to cover the
        // whole of it.
        host.resize(500, 400);
        host.show();
        overlay = new CopyNotificationOverlay(QStringLiteral("Content copied to clipboard"), &host);
    }
    QWidget host;
    CopyNotificationOverlay* overlay = nullptr;
};

// The fade has run to its end value: the message fully in, or faded out and taken away.
bool fadeEnded(CopyNotificationOverlay* overlay, qreal opacity) {
    // A stopped animation is not enough, since it is also stopped before a fade begins; the exact
    // opacity tells the two ends apart. For 1.0 the message must be inserted, for 0.0 it must be
    // gone.
    const auto* fade = overlay->findChild<QPropertyAnimation*>();
    const auto* effect = qobject_cast<QGraphicsOpacityEffect*>(overlay->messageLabel()->graphicsEffect());
    return fade && effect && fade->state() == QAbstractAnimation::Stopped && effect->opacity() == opacity &&
           overlay->isMessageInserted() == (opacity > 0);
}

TEST_F(CopyToast, ShowsNearTheBottomAndHidesItselfAfterOneAndAHalfSeconds) {
    EXPECT_FALSE(overlay->isMessageInserted());
    QElapsedTimer clock;
    clock.start();
    overlay->setShowing(true);
    EXPECT_TRUE(overlay->isMessageInserted());
    EXPECT_EQ(overlay->geometry(), host.rect());
    const QRect label = overlay->messageLabel()->geometry();
    // QRect::bottom() is top + height - 1, so 1 is added to get the edge itself.
    EXPECT_EQ(label.bottom() + 1, host.height() - CopyNotificationOverlay::bottomDistance);
    EXPECT_NEAR(label.center().x(), host.width() / 2, 1);
    EXPECT_EQ(overlay->messageLabel()->font().pixelSize(), 14);
    EXPECT_EQ(overlay->messageLabel()->font().weight(), QFont::Medium);
    EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
    viewertest::saveScreenshot(&host, QStringLiteral("copy-toast"));

    EXPECT_TRUE(holdsWhenTimerFires([&] { return !overlay->isShowing(); },
                                    std::chrono::milliseconds(CopyNotificationOverlay::autoHideMs)));
    // The lower bound keeps a hide that comes too early from passing; 20 ms are allowed for timer
    // inaccuracy.
    EXPECT_GE(clock.elapsed(), CopyNotificationOverlay::autoHideMs - 20);
    // The message outlives isShowing() by the length of the fade-out, hence a second wait.
    EXPECT_TRUE(waitUntil([&] { return !overlay->isMessageInserted(); }, std::chrono::seconds(2)));
}

TEST_F(CopyToast, ShowingAgainWhileShownSchedulesNoFurtherHide) {
    QElapsedTimer clock;
    clock.start();
    overlay->setShowing(true);
    // The fade-in's end puts the second call well after the first hide was scheduled.
    ASSERT_TRUE(waitUntil([&] { return fadeEnded(overlay, 1.0); }));
    ASSERT_TRUE(overlay->isShowing());
    // Hidden before a hide that the second call could schedule comes due.
    EXPECT_TRUE(holdsWhenTimerFires([&] { return !overlay->isShowing(); },
                                    std::chrono::milliseconds(CopyNotificationOverlay::autoHideMs),
                                    [&] { overlay->setShowing(true); }));
    EXPECT_GE(clock.elapsed(), CopyNotificationOverlay::autoHideMs - 20);
}

TEST_F(CopyToast, TheFirstHideAlsoEndsASecondShowingWithinItsTime) {
    QList<bool> changes;
    // Connected before the first call so that the list also holds the first change.
    QObject::connect(overlay, &CopyNotificationOverlay::showingChanged, [&](bool on) { changes.append(on); });
    overlay->setShowing(true);
    ASSERT_TRUE(waitUntil([&] { return fadeEnded(overlay, 1.0); }));
    overlay->setShowing(false);
    ASSERT_TRUE(waitUntil([&] { return fadeEnded(overlay, 0.0); }));
    // The first call's hide ends it, before the second call's own hide comes due.
    EXPECT_TRUE(holdsWhenTimerFires([&] { return !overlay->isShowing(); },
                                    std::chrono::milliseconds(CopyNotificationOverlay::autoHideMs),
                                    [&] { overlay->setShowing(true); }));
    // The first three changes come from the calls in this test; the last false comes from the hide
    // that the first call scheduled.
    EXPECT_EQ(changes, (QList<bool>{true, false, true, false}));
}

} // namespace
