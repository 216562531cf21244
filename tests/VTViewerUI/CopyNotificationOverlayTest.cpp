#include "VTViewerUI/CopyNotificationOverlay.h"

#include "RunTask.h"
#include "ViewerTestSupport.h"

#include <QElapsedTimer>
#include <QLabel>

#include <gtest/gtest.h>

using testsupport::holdsWhenTimerFires;
using testsupport::waitUntil;

namespace {

class CopyToast : public testing::Test {
protected:
    void SetUp() override {
        host.resize(500, 400);
        host.show();
        overlay = new CopyNotificationOverlay(QStringLiteral("Content copied to clipboard"), &host);
    }
    QWidget host;
    CopyNotificationOverlay* overlay = nullptr;
};

void spin(int ms) {
    QElapsedTimer t;
    t.start();
    waitUntil([&] { return t.elapsed() >= ms; }, std::chrono::milliseconds(ms + 1000));
}

TEST_F(CopyToast, ShowsNearTheBottomAndHidesItselfAfterOneAndAHalfSeconds) {
    EXPECT_FALSE(overlay->isMessageInserted());
    QElapsedTimer clock;
    clock.start();
    overlay->setShowing(true);
    EXPECT_TRUE(overlay->isMessageInserted());
    EXPECT_EQ(overlay->geometry(), host.rect());
    const QRect label = overlay->messageLabel()->geometry();
    EXPECT_EQ(label.bottom() + 1, host.height() - CopyNotificationOverlay::bottomDistance);
    EXPECT_NEAR(label.center().x(), host.width() / 2, 1);
    EXPECT_EQ(overlay->messageLabel()->font().pixelSize(), 14);
    EXPECT_EQ(overlay->messageLabel()->font().weight(), QFont::Medium);
    EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
    viewertest::saveScreenshot(&host, QStringLiteral("copy-toast"));

    EXPECT_TRUE(holdsWhenTimerFires([&] { return !overlay->isShowing(); },
                                    std::chrono::milliseconds(CopyNotificationOverlay::autoHideMs)));
    EXPECT_GE(clock.elapsed(), CopyNotificationOverlay::autoHideMs - 20);
    EXPECT_TRUE(waitUntil([&] { return !overlay->isMessageInserted(); }, std::chrono::seconds(2)));
}

TEST_F(CopyToast, ShowingAgainWhileShownSchedulesNoFurtherHide) {
    QElapsedTimer clock;
    clock.start();
    overlay->setShowing(true);
    spin(1000);
    // Hidden before a hide that the second call could schedule comes due.
    EXPECT_TRUE(holdsWhenTimerFires([&] { return !overlay->isShowing(); },
                                    std::chrono::milliseconds(CopyNotificationOverlay::autoHideMs),
                                    [&] { overlay->setShowing(true); }));
    EXPECT_GE(clock.elapsed(), CopyNotificationOverlay::autoHideMs - 20);
}

TEST_F(CopyToast, TheFirstHideAlsoEndsASecondShowingWithinItsTime) {
    QList<bool> changes;
    QObject::connect(overlay, &CopyNotificationOverlay::showingChanged, [&](bool on) { changes.append(on); });
    overlay->setShowing(true);
    spin(400);
    overlay->setShowing(false);
    spin(200);
    // The first call's hide ends it, before the second call's own hide comes due.
    EXPECT_TRUE(holdsWhenTimerFires([&] { return !overlay->isShowing(); },
                                    std::chrono::milliseconds(CopyNotificationOverlay::autoHideMs),
                                    [&] { overlay->setShowing(true); }));
    EXPECT_EQ(changes, (QList<bool>{true, false, true, false}));
}

} // namespace
