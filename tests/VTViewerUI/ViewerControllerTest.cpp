/*
 * Drives the shared viewer controller, by direct calls and through the notification center, and
 * checks what reaches the general pasteboard and whether contentCopied follows. Expectations come
 * straight after the calls with no event loop turned between, so delivery has to be synchronous.
 * The controller and the center outlive a single test, while the pasteboard is swapped for each
 * one.
 */
#include "VTViewerCore/VTNotifications.h"
#include "VTViewerUI/VTViewerController.h"

#include "ConsoleCapture.h"
#include "FakePasteboard.h"
#include "ViewerTestSupport.h"

#include <gtest/gtest.h>

using viewertest::NotificationRecorder;

namespace {

// googletest builds a new fixture object per test, so change counts and contents never carry over
// from an earlier one.
class PasteboardFixture : public testing::Test {
protected:
    void SetUp() override { Pasteboard::setGeneral(&pasteboard); }
    // Runs before the member is destroyed, so the global pointer never dangles.
    void TearDown() override { Pasteboard::setGeneral(nullptr); }
    FakePasteboard pasteboard;
};

// Must stay the first test of this executable: nothing has touched the controller yet.
using ViewerControllerFirstUse = PasteboardFixture;
TEST_F(ViewerControllerFirstUse, TextPostedBeforeTheControllerExistsIsNotCopied) {
    NotificationRecorder copied(VTNotifications::contentCopied);
    VTNotificationCenter::defaultCenter().post(VTNotifications::exportContent, QStringLiteral("early"));
    EXPECT_EQ(pasteboard.changeCount(), 0);
    // This first access is all that separates the two posts: "early" finds no listener, "late"
    // does. The single confirmation counted below therefore belongs to "late".
    VTViewerController::shared();
    VTNotificationCenter::defaultCenter().post(VTNotifications::exportContent, QStringLiteral("late"));
    EXPECT_EQ(pasteboard.string(), QStringLiteral("late"));
    EXPECT_EQ(copied.count(), 1);
}

using ViewerController = PasteboardFixture;

TEST_F(ViewerController, ExportedTextBecomesThePasteboardsOnlyPlainText) {
    VTViewerController::shared();
    // Seeds two formats, so that a text/html entry surviving the copy would show up in types().
    pasteboard.write({{"text/html", "<b>old</b>"}, {"text/plain", "old"}});
    NotificationRecorder copied(VTNotifications::contentCopied);
    VTNotificationCenter::defaultCenter().post(VTNotifications::exportContent, QStringLiteral("# Title"));
    EXPECT_EQ(pasteboard.types(), QStringList{"text/plain"});
    EXPECT_EQ(pasteboard.string(), QStringLiteral("# Title"));
    // Must be an ASSERT: the lines below index the first element, which an empty list lacks.
    ASSERT_EQ(copied.count(), 1);
    EXPECT_FALSE(copied.seen()[0].object.isValid());
    EXPECT_TRUE(copied.seen()[0].userInfo.isEmpty());
}

TEST_F(ViewerController, RequestsWithoutTextAreLeftToTheRenderers) {
    VTViewerController::shared();
    NotificationRecorder copied(VTNotifications::contentCopied);
    auto& center = VTNotificationCenter::defaultCenter();
    center.post(VTNotifications::exportContent);
    // A QVariant holding 42 converts to "42", so a controller that merely called toString() would
    // copy it; the number 7 below probes the same for userInfo.
    center.post(VTNotifications::exportContent, 42);
    center.post(VTNotifications::contentExportRequest);
    center.post(VTNotifications::contentExportRequest, {}, {{"content", 7}});
    EXPECT_EQ(pasteboard.changeCount(), 0);
    EXPECT_EQ(copied.count(), 0);

    // Here the text travels in userInfo under "content", whereas exportContent carries it as the
    // notification's object.
    center.post(VTNotifications::contentExportRequest, {}, {{"content", QStringLiteral("abc")}});
    EXPECT_EQ(pasteboard.string(), QStringLiteral("abc"));
    EXPECT_EQ(copied.count(), 1);
}

TEST_F(ViewerController, EmptyTextIsStillCopied) {
    NotificationRecorder copied(VTNotifications::contentCopied);
    pasteboard.write({{"text/plain", "before"}});
    VTViewerController::shared().exportContent(QStringLiteral(""));
    // The type shows that an entry exists rather than a cleared pasteboard; the string shows that
    // "before" was replaced.
    EXPECT_EQ(pasteboard.types(), QStringList{"text/plain"});
    EXPECT_EQ(pasteboard.string(), QString());
    EXPECT_EQ(copied.count(), 1);
}

TEST(ViewerControllerFailure, AFailedWriteIsNotConfirmed) {
    viewertest::DiscardingPasteboard refusing;
    Pasteboard::setGeneral(&refusing);
    testsupport::ConsoleCapture console;
    NotificationRecorder copied(VTNotifications::contentCopied);
    VTViewerController::shared().copyToPasteboard(QStringLiteral("text"));
    // Uninstalled before the checks, while the local pasteboard is still alive.
    Pasteboard::setGeneral(nullptr);
    EXPECT_EQ(copied.count(), 0);
    EXPECT_EQ(console.lines(), QStringList{"⚠️ VTViewerController: the text could not be put on the clipboard"});
}

TEST_F(ViewerController, CommandOperationsPostTheirNotifications) {
    auto& c = VTViewerController::shared();
    const struct {
        void (VTViewerController::*op)();
        QString name;
    } ops[] = {{&VTViewerController::requestContentExport, VTNotifications::contentExportRequest},
               {&VTViewerController::exportDiagram, VTNotifications::exportDiagram},
               {&VTViewerController::togglePan, VTNotifications::togglePan},
               {&VTViewerController::zoomIn, VTNotifications::zoomIn},
               {&VTViewerController::zoomOut, VTNotifications::zoomOut},
               {&VTViewerController::resetZoom, VTNotifications::resetZoom}};
    for (const auto& op : ops) {
        // A new recorder per operation starts from zero and hears one name only, so an operation
        // posting another's notification counts 0.
        NotificationRecorder recorder(op.name);
        (c.*op.op)();
        EXPECT_EQ(recorder.count(), 1) << op.name.toStdString();
    }
    QObject target;
    int copies = 0;
    c.addContentCopiedObserver(&target, [&](const VTNotification&) { ++copies; });
    c.exportContent(QStringLiteral("x"));
    EXPECT_EQ(copies, 1);
}

} // namespace
