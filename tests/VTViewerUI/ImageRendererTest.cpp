/*
 * Exercises the image view from its input text to the pasteboard. A text is decoded when a
 * renderer is made from it, and the outcome is read from the render status, the image or the error
 * card. Zooming is tested by direct calls and through VTNotificationCenter, which reaches several
 * views at once. Export is also started by a notification, and must replace what the pasteboard
 * holds, announce the copy and show a confirmation. The fixture swaps in a fake pasteboard, so the
 * tests leave the desktop's own one alone.
 */
#include "VTViewerUI/ImageRenderer.h"
#include "VTViewerCore/VTNotifications.h"
#include "VTViewerUI/BusyIndicator.h"
#include "VTViewerUI/CopyNotificationOverlay.h"

#include "FakePasteboard.h"
#include "RunTask.h"
#include "ViewerTestSupport.h"

#include <QFrame>
#include <QLabel>

#include <gtest/gtest.h>

#include <memory>

using Status = ImageRenderer::RenderStatus;
using testsupport::waitUntil;
using viewertest::NotificationRecorder;

namespace {

class ImageRendererTest : public testing::Test {
protected:
    // The general pasteboard is a process-wide pointer to a member of this fixture. TearDown
    // resets it before the member is destroyed; otherwise the pointer would outlive its target.
    void SetUp() override { Pasteboard::setGeneral(&pasteboard); }
    void TearDown() override { Pasteboard::setGeneral(nullptr); }

    // The caller owns the renderer and thereby decides when the view goes away. The fixed 600 x
    // 600 size is what the imageRect() expectations are computed from.
    std::unique_ptr<ImageRenderer> shown(const QString& text) {
        auto renderer = std::make_unique<ImageRenderer>(text);
        renderer->resize(600, 600);
        renderer->show();
        return renderer;
    }
    FakePasteboard pasteboard;
};

TEST_F(ImageRendererTest, DataUrlAndBareBase64ShowTheSameImage) {
    const QImage picture = viewertest::samplePicture();
    const QString bare = viewertest::base64Of(picture);
    auto fromUrl = shown(QStringLiteral("data:image/png;base64,") + bare);
    auto fromBare = shown(bare);
    ASSERT_EQ(fromUrl->renderStatus(), Status::success);
    ASSERT_EQ(fromBare->renderStatus(), Status::success);
    // The decoded image may use another pixel format, and QImage equality compares formats too, so
    // it is converted before the comparison.
    EXPECT_EQ(fromUrl->image().convertToFormat(QImage::Format_ARGB32), picture);
    EXPECT_EQ(fromBare->image().convertToFormat(QImage::Format_ARGB32), picture);
    EXPECT_FALSE(fromUrl->progressIndicator()->isVisible());
    EXPECT_FALSE(fromUrl->errorCard()->isVisible());
    // 64 x 32 fitted into 600 x 600, centred.
    EXPECT_EQ(fromUrl->imageRect(), QRectF(0, 150, 600, 300));
    viewertest::saveScreenshot(fromUrl.get(), QStringLiteral("image-renderer"));

    auto jpeg = shown(viewertest::base64Of(picture, "JPEG"));
    EXPECT_EQ(jpeg->renderStatus(), Status::success);
    // JPEG is lossy, so the pixels cannot be compared with the source, only the size.
    EXPECT_EQ(jpeg->image().size(), picture.size());
}

TEST_F(ImageRendererTest, TextsThatHoldNoImageShowTheErrorCard) {
    // The two messages mark two stages. A comma, a space, a line break or a length of 7 characters
    // without padding fails as base64; text that passes as base64 but decodes to no picture fails
    // when the image is made.
    const struct {
        QString text, message;
    } cases[] = {
        {QStringLiteral("a,b,c"), QStringLiteral("Invalid base64 image data")},
        {QStringLiteral("iVBO Rw0K"), QStringLiteral("Invalid base64 image data")},
        {QStringLiteral("iVBORw0K\nGgo="), QStringLiteral("Invalid base64 image data")},
        {QStringLiteral("aGVsbG8"), QStringLiteral("Invalid base64 image data")},
        {QStringLiteral("data:image/png;base64,aGVsbG8gd29ybGQ="), QStringLiteral("Failed to create image")},
        {QString(), QStringLiteral("Failed to create image")},
    };
    for (const auto& c : cases) {
        auto renderer = shown(c.text);
        EXPECT_EQ(renderer->renderStatus(), Status::error) << c.text.toStdString();
        EXPECT_EQ(renderer->errorMessage(), c.message) << c.text.toStdString();
        EXPECT_TRUE(renderer->errorCard()->isVisible());
        auto* title = renderer->errorCard()->findChild<QLabel*>("ImageErrorTitle");
        ASSERT_TRUE(title);
        EXPECT_EQ(title->text(), QStringLiteral("Having trouble displaying this image. Please try again."));
        EXPECT_EQ(renderer->errorCard()->findChild<QLabel*>("ImageErrorMessage")->text(), c.message);
    }
    auto broken = shown(QStringLiteral("not an image"));
    viewertest::saveScreenshot(broken.get(), QStringLiteral("image-renderer-error"));
    // Copy without an image does nothing.
    NotificationRecorder copied(VTNotifications::contentCopied);
    broken->copyImageToClipboard();
    EXPECT_EQ(pasteboard.changeCount(), 0);
    EXPECT_EQ(copied.count(), 0);
}

TEST_F(ImageRendererTest, ZoomStepsAreClampedAndResetIsExact) {
    ImageRenderer renderer(viewertest::base64Of(viewertest::samplePicture()));
    // Each step multiplies by 1.25. The seventh would give about 4.77 and is held at 4.0, and the
    // eighth stays there.
    const double expectedIn[] = {1.25, 1.5625, 1.953125, 2.44140625, 3.0517578125, 3.814697265625, 4.0, 4.0};
    for (double expected : expectedIn) {
        renderer.zoomIn();
        EXPECT_DOUBLE_EQ(renderer.scale(), expected);
    }
    renderer.resetZoom();
    // Compared exactly, because a reset has to set 1.0 and not work its way back through rounded
    // steps.
    EXPECT_EQ(renderer.scale(), 1.0);
    // Zooming out divides by 1.25, so six steps give about 0.262; the seventh would give about
    // 0.21 and is held at 0.25.
    for (int i = 0; i < 7; ++i)
        renderer.zoomOut();
    EXPECT_DOUBLE_EQ(renderer.scale(), 0.25);
    renderer.resetZoom();
    renderer.zoomOut();
    renderer.zoomIn();
    EXPECT_DOUBLE_EQ(renderer.scale(), 1.0);
}

TEST_F(ImageRendererTest, EachZoomNotificationCountsOncePerView) {
    const QString text = viewertest::base64Of(viewertest::samplePicture());
    auto first = shown(text);
    first->hide();
    first->show(); // coming on screen again adds no second observer
    auto second = shown(text);
    auto& center = VTNotificationCenter::defaultCenter();
    center.post(VTNotifications::zoomIn);
    // If hiding and showing had left a second observer behind, one post would count twice and give
    // 1.5625.
    EXPECT_DOUBLE_EQ(first->scale(), 1.25);
    EXPECT_DOUBLE_EQ(second->scale(), 1.25);
    // At scale 1 the 64 x 32 picture fills 600 x 300 of the view; 1.25 times that is 750 x 375,
    // which may exceed the view.
    EXPECT_EQ(first->imageRect().size(), QSizeF(750, 375));
    center.post(VTNotifications::zoomOut);
    center.post(VTNotifications::zoomOut);
    // 1.25 / 1.25 / 1.25 = 0.8.
    EXPECT_DOUBLE_EQ(first->scale(), 0.8);
    center.post(VTNotifications::resetZoom);
    EXPECT_EQ(second->scale(), 1.0);
}

TEST_F(ImageRendererTest, ExportPutsTheImageOnThePasteboardAndConfirms) {
    const QImage picture = viewertest::samplePicture();
    auto renderer = shown(viewertest::base64Of(picture));
    // With old text already there, the check for image/png as the only type proves that the export
    // replaces the content instead of adding to it.
    pasteboard.write({{"text/plain", "old"}});
    NotificationRecorder copied(VTNotifications::contentCopied);
    VTNotificationCenter::defaultCenter().post(VTNotifications::exportContent); // the toolbar's object-less form
    EXPECT_EQ(pasteboard.image().convertToFormat(QImage::Format_ARGB32), picture);
    EXPECT_EQ(pasteboard.types(), QStringList{"image/png"});
    EXPECT_EQ(copied.count(), 1);
    // Checked without waiting: the post must have delivered the export and shown the confirmation
    // by the time it returns.
    EXPECT_TRUE(renderer->showNotification());
    EXPECT_EQ(renderer->notificationMessage(), QStringLiteral("Image copied to clipboard"));
    EXPECT_EQ(renderer->copyOverlay()->message(), QStringLiteral("Image copied to clipboard"));
    viewertest::saveScreenshot(renderer.get(), QStringLiteral("image-renderer-copied"));
}

} // namespace
