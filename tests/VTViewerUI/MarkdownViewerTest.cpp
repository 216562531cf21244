/*
 * Tests the Markdown display at three levels: the HTML that MarkdownView::renderHtml produces, the
 * resources the view agrees to load, and the complete MarkdownViewer on screen. The viewer tests
 * look at the drawn pixels, at the height notification sent for each appearance, and at copying,
 * which puts the Markdown source on the pasteboard and shows the message. Recorders are created
 * before the viewer whose notifications they count, and waits let queued layout work run before a
 * count is checked.
 */
#include "VTViewerUI/MarkdownViewer.h"
#include "VTViewerCore/VTNotifications.h"
#include "VTViewerUI/CopyNotificationOverlay.h"
#include "VTViewerUI/MarkdownView.h"

#include "FakePasteboard.h"
#include "RunTask.h"
#include "ViewerTestSupport.h"
#include "ViewerWaits.h"

#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

using testsupport::waitUntil;
using viewertest::NotificationRecorder;

namespace {

// Shared by the HTML test and the drawing test. Its link and plain text supply the colours the
// drawing test looks for, and its script element must not survive rendering.
const char* const kSample = R"md(# Release notes

Some **bold** text, `inline code` and a [link](https://example.org).

| Feature | State |
|---|:-:|
| Tables | done |

- [x] task lists
- [ ] ~~strikethrough~~ too

<script>alert("raw html")</script>

```cpp
int main() { return 0; }
```
)md";

TEST(MarkdownView, RendersGithubExtensionsAndLeavesRawHtmlOut) {
    const QString html = MarkdownView::renderHtml(QString::fromUtf8(kSample));
    EXPECT_TRUE(html.contains(QStringLiteral("<table>")));
    EXPECT_TRUE(html.contains(QStringLiteral("<th align=\"center\">State</th>")));
    // The boxes of task lists are expected as characters, which is why no input element may appear
    // in the HTML below.
    EXPECT_TRUE(html.contains(QStringLiteral("☑ task lists")));
    EXPECT_TRUE(html.contains(QStringLiteral("☐ <s>strikethrough</s> too")));
    EXPECT_FALSE(html.contains(QStringLiteral("<script")));
    EXPECT_FALSE(html.contains(QStringLiteral("<input")));
    // One link with a script address and one raw tag with an event handler: neither the address
    // nor the attribute may reach the HTML.
    const QString hostile = MarkdownView::renderHtml(QStringLiteral("[x](javascript:alert(1)) <img src=x onerror=y>"));
    EXPECT_FALSE(hostile.contains(QStringLiteral("javascript:")));
    EXPECT_FALSE(hostile.contains(QStringLiteral("onerror")));
}

TEST(MarkdownView, LoadsNoResourceFromOutside) {
    QTemporaryDir dir;
    const QString picture = dir.filePath("pic.png");
    // The file has to exist and be readable, and its directory is made a search path below.
    // Otherwise the loads would fail for want of a file and prove nothing about the refusal.
    ASSERT_TRUE(viewertest::samplePicture().save(picture));
    MarkdownView view;
    view.setSearchPaths({dir.path()});
    view.setMarkdown(QStringLiteral("![rel](pic.png) ![abs](file://%1)").arg(picture));
    // The relative name would be found through the search path and the absolute one without it, so
    // both routes are tried.
    EXPECT_FALSE(view.loadResource(QTextDocument::ImageResource, QUrl("pic.png")).isValid());
    EXPECT_FALSE(view.loadResource(QTextDocument::ImageResource, QUrl::fromLocalFile(picture)).isValid());
}

class MarkdownViewerTest : public testing::Test {
protected:
    // Copying goes through the process-wide pasteboard pointer, which refers to this fixture's
    // member only between SetUp and TearDown.
    void SetUp() override { Pasteboard::setGeneral(&pasteboard); }
    void TearDown() override { Pasteboard::setGeneral(nullptr); }
    FakePasteboard pasteboard;
};

// Compares each channel on its own and stops at the first match. The tolerance is needed because
// antialiasing blends thin strokes with the background, so the exact text colour may hardly occur.
bool hasPixelNear(const QImage& image, QColor target, int tolerance = 12) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - target.red()) <= tolerance && std::abs(c.green() - target.green()) <= tolerance &&
                std::abs(c.blue() - target.blue()) <= tolerance)
                return true;
        }
    }
    return false;
}

TEST_F(MarkdownViewerTest, DrawsLightTextAndLinksOnTheDarkPage) {
    MarkdownViewer viewer(QString::fromUtf8(kSample));
    viewer.resize(600, 700);
    viewer.show();
    ASSERT_TRUE(waitUntil([&] { return viewer.isVisible(); }));
    const QImage shot = viewer.grab().toImage();
    viewertest::saveScreenshot(&viewer, QStringLiteral("markdown-viewer"));
    // A point in the middle, 5 pixels above the bottom, lies below the short sample text, so the
    // bare page colour is compared exactly.
    EXPECT_EQ(shot.pixelColor(shot.width() / 2, shot.height() - 5), QColor(0x1C, 0x1D, 0x1F));
    EXPECT_TRUE(hasPixelNear(shot, QColor(0xF5, 0xF5, 0xF7), 6)) << "body text colour";
    EXPECT_TRUE(hasPixelNear(shot, QColor(0x29, 0x97, 0xFF), 20)) << "link colour";
}

TEST_F(MarkdownViewerTest, ReportsItsTextHeightOncePerAppearance) {
    // Must listen before the viewer is shown, or the first report could be missed.
    NotificationRecorder heights(MarkdownViewer::heightNotification);
    MarkdownViewer viewer(QStringLiteral("# One\n\nTwo lines\nof text."));
    viewer.resize(600, 700);
    viewer.show();
    ASSERT_TRUE(waitUntil([&] { return heights.count() == 1; }));
    const VTNotification& report = heights.seen()[0];
    EXPECT_FALSE(report.object.isValid());
    ASSERT_EQ(report.userInfo.value("height").typeId(), QMetaType::Double);
    const double height = report.userInfo.value("height").toDouble();
    EXPECT_GT(height, 40);
    // The view is 700 high, so a value under 200 shows that the height of the text is reported and
    // not that of the view. The bounds are wide because fonts differ.
    EXPECT_LT(height, 200);

    viewer.resize(300, 700); // a later layout change sends nothing
    ASSERT_TRUE(waitUntil([&] { return viewer.width() == 300; }));
    // The layout pass the resize asked for has run, and what it queued has had its turn.
    ASSERT_TRUE(viewertest::afterTurns(3));
    EXPECT_EQ(heights.count(), 1);
    // Hiding and showing again is a new appearance and brings exactly one more report.
    viewer.hide();
    viewer.show();
    ASSERT_TRUE(waitUntil([&] { return heights.count() == 2; }));
}

TEST_F(MarkdownViewerTest, LongTextScrolls) {
    QString longText;
    for (int i = 0; i < 200; ++i)
        longText += QStringLiteral("Paragraph %1 of a long answer.\n\n").arg(i);
    NotificationRecorder heights(MarkdownViewer::heightNotification);
    MarkdownViewer viewer(longText);
    viewer.resize(600, 700);
    viewer.show();
    ASSERT_TRUE(waitUntil([&] { return heights.count() == 1; }));
    // 200 paragraphs at 10 pixels or more each exceed the 700 of the view, so the report must not
    // be cut to the visible part.
    EXPECT_GT(heights.seen()[0].userInfo.value("height").toDouble(), 2000);
    EXPECT_GT(viewer.markdownView()->verticalScrollBar()->maximum(), 0);
}

TEST_F(MarkdownViewerTest, CopyPutsTheSourceOnThePasteboardAndShowsTheToast) {
    const QString source = QStringLiteral("**Bold** and a [link](https://example.org)\n");
    MarkdownViewer viewer(source);
    viewer.resize(600, 700);
    viewer.show();
    EXPECT_EQ(viewer.copyButton()->text(), QStringLiteral("Copy"));
    EXPECT_FALSE(viewer.showingCopiedNotification());
    viewer.copyButton()->click();
    EXPECT_EQ(pasteboard.types(), QStringList{"text/plain"});
    // The copy is the Markdown as it was passed in, with its asterisks and final line break, not
    // the rendered text.
    EXPECT_EQ(pasteboard.string(), source);
    EXPECT_TRUE(viewer.showingCopiedNotification());
    EXPECT_EQ(viewer.copyOverlay()->message(), QStringLiteral("Content copied to clipboard"));
    viewertest::saveScreenshot(&viewer, QStringLiteral("markdown-copied"));
    // Allows for the time the message stays up before it hides itself.
    EXPECT_TRUE(waitUntil([&] { return !viewer.showingCopiedNotification(); }, std::chrono::seconds(3)));
}

TEST_F(MarkdownViewerTest, AnyCopiedNotificationShowsTheToast) {
    MarkdownViewer viewer(QStringLiteral("text"));
    viewer.show();
    // Posted from outside the viewer and without a copy of its own, so the message depends on the
    // notification alone.
    VTNotificationCenter::defaultCenter().post(VTNotifications::contentCopied);
    EXPECT_TRUE(viewer.showingCopiedNotification());
}

} // namespace
