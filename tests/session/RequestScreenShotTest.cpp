// What a request starts with when another program owns the clipboard: the hotkeys' screenshot is
// read only from the clipboard's background read, and the capture clears the clipboard only after it.
#include "RunTask.h"
#include "ServiceFakes.h"

#include "session/PressCapture.h"
#include "session/RequestScreenShot.h"

#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>

using namespace std::chrono_literals;

namespace {

QImage picture(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    return image;
}

} // namespace

TEST(RequestScreenShot, TheHotkeysScreenshotIsReadAfterTheClipboardsBackgroundRead) {
    FakePasteboard pasteboard;
    pasteboard.prefetchHeld = true;
    int asked = 0;
    RequestScreenShot shot(pasteboard,
                           [&]() -> std::optional<QImage> {
                               ++asked;
                               return picture(1600, 1000);
                           },
                           {});
    shot.begin();
    EXPECT_EQ(pasteboard.prefetches, 1);
    EXPECT_EQ(asked, 0) << "asked before the clipboard was read";
    EXPECT_TRUE(shot.taking());
    EXPECT_TRUE(shot.readingClipboard());
    EXPECT_FALSE(shot.last());

    pasteboard.prefetchHeld = false;
    ASSERT_TRUE(testsupport::waitUntil([&] { return !shot.taking(); }));
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(shot.readingClipboard());
    ASSERT_TRUE(shot.last());
    EXPECT_EQ(shot.last()->size(), QSize(1600, 1000)); // the hotkeys fit their own
}

TEST(RequestScreenShot, ALaterRequestReadsItsOwnAndATakerStandsInWithoutOne) {
    FakePasteboard pasteboard;
    pasteboard.prefetchHeld = true;
    int asked = 0, taken = 0;
    RequestScreenShot shot(
        pasteboard,
        [&]() -> std::optional<QImage> {
            ++asked;
            return std::nullopt;
        },
        [&]() -> QCoro::Task<std::optional<QImage>> {
            ++taken;
            co_return picture(2000, 1000);
        });
    shot.begin();
    shot.begin(); // a second request before the first one's read has ended
    pasteboard.prefetchHeld = false;
    ASSERT_TRUE(testsupport::waitUntil([&] { return !shot.taking(); }));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(taken, 1);
    ASSERT_TRUE(shot.last());
    EXPECT_EQ(shot.last()->size(), QSize(800, 400));
}

TEST(PressCapture, TheClipboardIsClearedOnlyOnceTheScreenshotsReadHasEnded) {
    testsupport::FakeFocus desktop;
    desktop.frontWindow.front = testsupport::frontApplication(QStringLiteral("Editor"));
    desktop.pasteboard.externalChange({{QStringLiteral("text/plain"), "earlier text"}});
    const int before = desktop.pasteboard.changeCount();
    bool busy = true;
    PressCapture capture(desktop.focus, 10ms, [&] { return busy; });
    capture.begin();
    // Without the wait the capture would have cleared it already: its first part runs at once.
    EXPECT_EQ(desktop.pasteboard.changeCount(), before);
    EXPECT_EQ(desktop.focus.focusedAppName, QStringLiteral("Editor"));
    busy = false;
    ASSERT_TRUE(testsupport::waitUntil([&] { return desktop.pasteboard.changeCount() > before; }));
    EXPECT_EQ(desktop.focus.lastClipboardText, QStringLiteral("earlier text"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !desktop.focus.busy && desktop.focus.capturesBegun() == 1; }));
}
