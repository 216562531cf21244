/*
 * Drives the viewer window through its static interface: a test launches a content type, takes the
 * current window, triggers toolbar actions or posts notifications, and checks the window, the fake
 * pasteboard or the recorded notifications. Launching, closing and the pasteboard are process-wide
 * state, so the fixture installs its pasteboard before a test and closes the viewer before taking
 * it away again. Rendering, closing and resizing partly finish in later event loop turns, which is
 * why many checks sit inside waitUntil instead of directly after the call. The helpers near the
 * end read back texts and pixels, and the last test uses them to prove that different content
 * really appears on screen.
 */
#include "VTViewerUI/VTViewerWindow.h"
#include "VTViewerCore/VTNotifications.h"
#include "VTViewerUI/FlashcardRenderer.h"
#include "VTViewerUI/ImageRenderer.h"
#include "VTViewerUI/MarkdownView.h"
#include "VTViewerUI/MarkdownViewer.h"
#include "VTViewerUI/MermaidRenderer.h"
#include "VTViewerUI/QuizRenderer.h"
#include "VTViewerUI/VTViewerContainer.h"

#include "ConsoleCapture.h"
#include "FakePasteboard.h"
#include "RunTask.h"
#include "ViewerTestSupport.h"
#include "ViewerWaits.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QScreen>
#include <QSet>
#include <QToolBar>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

using testsupport::holdsWhenTimerFires;
using testsupport::waitUntil;
using viewertest::NotificationRecorder;

namespace {

// Gives each test its own fake pasteboard and leaves no viewer window behind for the next one.
// GoogleTest builds a new fixture object per test, so pasteboard contents and change counts never
// carry over.
class ViewerWindow : public testing::Test {
protected:
    // Must run before a launch or a copy, so that copied content lands in the fake where the test
    // can read it.
    void SetUp() override { Pasteboard::setGeneral(&pasteboard); }
    // The order matters. The window is closed while the pasteboard it may use is still installed,
    // and the global pointer is cleared last, before the member it points to is destroyed with the
    // fixture.
    void TearDown() override {
        VTViewerWindow::closeViewer();
        waitUntil([] { return VTViewerWindow::currentWindow() == nullptr; });
        // Deferred deletes wait for the event loop, and none need run between two tests. Sending
        // them here destroys closed windows now, so their observers and timers cannot reach into
        // the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Pasteboard::setGeneral(nullptr);
    }

    // Looks the toolbar up by object name and gives null when there is none. The two helpers below
    // dereference the result, so they need a window that has its toolbar.
    static QToolBar* toolbar(QMainWindow* window) {
        return window->findChild<QToolBar*>(VTViewerWindow::toolbarIdentifier);
    }
    // Lists object names in toolbar order, so comparing against a list checks the order of the
    // items as well as their presence.
    static QStringList items(QMainWindow* window) {
        QStringList names;
        for (QAction* action : toolbar(window)->actions())
            names.append(action->objectName());
        return names;
    }
    // Returns null for an identifier that is not in this window's toolbar; tests that trigger the
    // result directly rely on the item being there.
    static QAction* item(QMainWindow* window, const QString& identifier) {
        for (QAction* action : toolbar(window)->actions()) {
            if (action->objectName() == identifier)
                return action;
        }
        return nullptr;
    }
    // The central widget excludes the toolbar, so sizes read from it are the content sizes, while
    // the window's own height is larger by the toolbar.
    static QWidget* content(QMainWindow* window) { return window->centralWidget(); }

    // Has to outlive every use through the global pointer, which holds because TearDown clears
    // that pointer before members are destroyed.
    FakePasteboard pasteboard;
};

TEST(ViewerWindowPlacement, NearTheTopRightOfTheVisibleFrame) {
    // The window sits 20 in from the right edge and 40 below the top of the visible frame: x =
    // 1440 - 600 - 20 = 820 and y = 25 + 40 = 65.
    EXPECT_EQ(VTViewerWindow::contentRect({600, 700}, QRect(0, 25, 1440, 875)), QRect(820, 65, 600, 700));
    // With no screen the margins still apply, as if the frame started at 0,0 and were as wide as
    // the window: x = 800 - 800 - 20 = -20, y = 40.
    EXPECT_EQ(VTViewerWindow::contentRect({800, 600}, std::nullopt), QRect(-20, 40, 800, 600));
}

TEST_F(ViewerWindow, MarkdownWindowIsTitledSizedAndPlaced) {
    VTViewerWindow::launch(ViewerType::markdown(QStringLiteral("# Hello\n\nA short answer.")));
    QMainWindow* window = VTViewerWindow::currentWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("VT Viewer"));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(VTViewerWindow::hasWindowContext(window));
    EXPECT_EQ(content(window)->size(), QSize(600, 700));
    EXPECT_TRUE(qobject_cast<VTViewerContainer*>(content(window)));
    EXPECT_TRUE(content(window)->findChild<MarkdownViewer*>());
    // Computed from the real screen, so the test does not depend on a particular resolution. Only
    // the top left corner is compared, since the window's height includes the toolbar and the
    // rectangle's does not.
    const QRect expected =
        VTViewerWindow::contentRect({600, 700}, QGuiApplication::primaryScreen()->availableGeometry());
    EXPECT_EQ(window->geometry().topLeft(), expected.topLeft());
    EXPECT_EQ(items(window), QStringList{"CopyButton"});
    EXPECT_EQ(item(window, "CopyButton")->text(), QStringLiteral("Copy"));
    // The minimum is meant for the content, 400 by 300, so the toolbar's height is added to get
    // the minimum of the whole window.
    EXPECT_EQ(window->minimumSize(), QSize(400, 300 + toolbar(window)->height()));
}

TEST_F(ViewerWindow, ToolbarItemsFollowTheRequest) {
    // The two lists hold the same identifiers in different orders: Copy comes last among the
    // defaults and first among the allowed ones. Text-like content gets Copy alone, an image adds
    // zooming, and a diagram adds panning too.
    const struct {
        ViewerType type;
        QStringList defaults, allowed;
    } cases[] = {
        {ViewerType::mermaid("graph TD\nA-->B"),
         {"PanButton", "ZoomInButton", "ZoomOutButton", "ResetZoomButton", "CopyButton"},
         {"CopyButton", "PanButton", "ZoomInButton", "ZoomOutButton", "ResetZoomButton"}},
        {ViewerType::image("AAAA"),
         {"ZoomInButton", "ZoomOutButton", "ResetZoomButton", "CopyButton"},
         {"CopyButton", "ZoomInButton", "ZoomOutButton", "ResetZoomButton"}},
        {ViewerType::markdown("x"), {"CopyButton"}, {"CopyButton"}},
        {ViewerType::flashcards(FlashcardSet("t", {})), {"CopyButton"}, {"CopyButton"}},
        {ViewerType::flashcardsData("[]"), {"CopyButton"}, {"CopyButton"}},
        {ViewerType::quizData("{}"), {"CopyButton"}, {"CopyButton"}},
    };
    for (const auto& c : cases) {
        ToolbarDelegate delegate(c.type);
        EXPECT_EQ(delegate.toolbarDefaultItemIdentifiers(), c.defaults);
        EXPECT_EQ(delegate.toolbarAllowedItemIdentifiers(), c.allowed);
        // Checks the real toolbar against the delegate's list, so a window that ignored its
        // delegate would fail here. Each launch replaces the window of the previous case.
        VTViewerWindow::launch(c.type);
        EXPECT_EQ(items(VTViewerWindow::currentWindow()), c.defaults);
    }
    ToolbarDelegate delegate(ViewerType::mermaid("x"));
    QObject owner;
    // An unknown identifier yields null and not an empty action.
    EXPECT_EQ(delegate.itemForItemIdentifier("Nonsense", &owner), nullptr);
    QAction* zoom = delegate.itemForItemIdentifier("ZoomOutButton", &owner);
    ASSERT_TRUE(zoom);
    EXPECT_EQ(zoom->text(), QStringLiteral("Zoom Out"));
    EXPECT_EQ(zoom->toolTip(), QStringLiteral("Zoom Out"));
}

TEST_F(ViewerWindow, ToolbarItemsPostTheirNotifications) {
    VTViewerWindow::launch(ViewerType::mermaid(QStringLiteral("graph TD\nA-->B")));
    QMainWindow* window = VTViewerWindow::currentWindow();
    const struct {
        QString item, notification;
    } cases[] = {{"PanButton", VTNotifications::togglePan},
                 {"ZoomInButton", VTNotifications::zoomIn},
                 {"ZoomOutButton", VTNotifications::zoomOut},
                 {"ResetZoomButton", VTNotifications::resetZoom},
                 {"CopyButton", VTNotifications::exportDiagram}};
    for (const auto& c : cases) {
        // Created inside the loop, so the count starts at zero for each button and exactly one
        // post per trigger is required.
        NotificationRecorder recorder(c.notification);
        item(window, c.item)->trigger();
        EXPECT_EQ(recorder.count(), 1) << c.item.toStdString();
    }

    // A quiz has no diagram export: Copy asks the page for its text through a notification, and
    // the page replies under the same notification name.
    VTViewerWindow::launch(ViewerType::quizData(QStringLiteral(R"({"topic":"t","questions":[]})")));
    NotificationRecorder request(VTNotifications::contentExportRequest);
    item(VTViewerWindow::currentWindow(), "CopyButton")->trigger();
    // The window's request, and the quiz page's answer with its text (delivered inside the first).
    ASSERT_EQ(request.count(), 2);
    // The reply is recorded ahead of the request that caused it, because the page posts it while
    // the request is still being delivered. Entry 0 therefore carries the content and entry 1, the
    // window's request, carries nothing.
    EXPECT_EQ(request.seen()[0].userInfo.value("content").toString(), pasteboard.string());
    EXPECT_TRUE(request.seen()[1].userInfo.isEmpty());
    EXPECT_EQ(pasteboard.string(), QStringLiteral("# t - Quiz Results\n\n**Score: 0/0**\n\n"));
}

TEST_F(ViewerWindow, CopyInAMarkdownWindowPutsTheRequestTextOnThePasteboard) {
    const QString text = QStringLiteral("# Title\n\n* one\n* two\n");
    VTViewerWindow::launch(ViewerType::markdown(text));
    QMainWindow* window = VTViewerWindow::currentWindow();
    item(window, "CopyButton")->trigger();
    // The Markdown source is copied exactly, with its markup and final newline, and not the text
    // as rendered.
    EXPECT_EQ(pasteboard.string(), text);
    EXPECT_TRUE(content(window)->findChild<MarkdownViewer*>()->showingCopiedNotification());
}

TEST_F(ViewerWindow, CopyInAnImageWindowAsksTheRendererWithoutAnObject) {
    const QImage picture = viewertest::samplePicture(300, 200);
    VTViewerWindow::launch(ViewerType::image(viewertest::base64Of(picture)));
    QMainWindow* window = VTViewerWindow::currentWindow();
    EXPECT_EQ(content(window)->size(), QSize(600, 600));
    // The renderer may not exist or may still be loading just after launch. Copy is triggered only
    // after success, since the pasteboard check needs a decoded picture.
    ASSERT_TRUE(waitUntil([&] {
        auto* renderer = content(window)->findChild<ImageRenderer*>();
        return renderer && renderer->renderStatus() == ImageRenderer::RenderStatus::success;
    }));
    NotificationRecorder exports(VTNotifications::exportContent);
    item(window, "CopyButton")->trigger();
    ASSERT_EQ(exports.count(), 1);
    // The invalid variant shows that the request names no sender object.
    EXPECT_FALSE(exports.seen()[0].object.isValid());
    // QImage equality also compares the pixel format, so the copied image is converted before the
    // comparison.
    EXPECT_EQ(pasteboard.image().convertToFormat(QImage::Format_ARGB32), picture);
    viewertest::saveScreenshot(window, QStringLiteral("window-image"));
}

TEST_F(ViewerWindow, UnreadableFlashcardsOpenTheUnsupportedWindow) {
    // Has to exist before the launch, because the parse error is written to the console during
    // that call.
    testsupport::ConsoleCapture console;
    VTViewerWindow::launch(ViewerType::flashcardsData(QStringLiteral("neither: [json")));
    QMainWindow* window = VTViewerWindow::currentWindow();
    ASSERT_TRUE(window);
    ASSERT_EQ(console.lines().size(), 1);
    EXPECT_TRUE(console.lines()[0].startsWith(QStringLiteral("Error parsing flashcards data (YAML/JSON): ")));
    EXPECT_EQ(content(window)->size(), QSize(500, 400));
    auto* label = content(window)->findChild<QLabel*>("UnsupportedContent");
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), QStringLiteral("Unsupported content type. Please try again."));
    EXPECT_EQ(label->alignment(), Qt::AlignCenter);
    // The label fills the whole content area, which is what makes its centred alignment centre the
    // message in the window.
    EXPECT_EQ(label->size(), content(window)->size());
    EXPECT_EQ(items(window), QStringList{"CopyButton"});
    viewertest::saveScreenshot(window, QStringLiteral("window-unsupported"));
}

TEST_F(ViewerWindow, ANewLaunchClosesThePreviousWindow) {
    VTViewerWindow::launch(ViewerType::markdown(QStringLiteral("first")));
    // The first window is deleted once its close is handled. QPointer turns null at that point,
    // where a plain pointer would dangle in the checks below.
    QPointer<QMainWindow> first = VTViewerWindow::currentWindow();
    VTViewerWindow::launch(ViewerType::markdown(QStringLiteral("second")));
    QMainWindow* second = VTViewerWindow::currentWindow();
    EXPECT_NE(first.data(), second);
    // Holds in both permitted states: already deleted, or still alive but hidden.
    EXPECT_FALSE(first && first->isVisible());
    EXPECT_FALSE(VTViewerWindow::hasWindowContext(first));
    EXPECT_EQ(VTViewerWindow::windowContextCount(), 1);
    EXPECT_TRUE(waitUntil([&] { return first.isNull(); })); // released once the close has been handled
    int open = 0;
    // Filtered by visibility and title, because other top-level widgets and a closed window
    // awaiting deletion may also be in the list.
    for (QWidget* w : QApplication::topLevelWidgets())
        open += w->isVisible() && w->windowTitle() == QLatin1String("VT Viewer");
    EXPECT_EQ(open, 1);
    // Only the current window follows height reports.
    EXPECT_EQ(VTNotificationCenter::defaultCenter().observerCount(VTViewerWindow::markdownHeightNotification), 1);
}

TEST_F(ViewerWindow, HeightReportsFitTheCurrentWindowKeepingItsTop) {
    VTViewerWindow::launch(ViewerType::markdown(QStringLiteral("text")));
    QMainWindow* window = VTViewerWindow::currentWindow();
    // The viewer's own first report arrives when it is shown.
    ASSERT_TRUE(waitUntil([&] { return window->height() != 700 + toolbar(window)->height(); }));
    const int top = window->frameGeometry().top();
    const int width = window->width();
    auto report = [](const QVariant& height) {
        VTNotificationCenter::defaultCenter().post(VTViewerWindow::markdownHeightNotification, {},
                                                   {{"height", height}});
    };
    // The window becomes 100 taller than the reported height: 300 + 100 = 400. The top edge and
    // width stay put, so it grows and shrinks at the bottom.
    report(300.0);
    EXPECT_EQ(window->frameGeometry().height(), 400);
    EXPECT_EQ(window->frameGeometry().top(), top);
    EXPECT_EQ(window->width(), width);
    // 2000 + 100 would be 2100, which is cut to the upper limit of 1000.
    report(2000.0);
    EXPECT_EQ(window->frameGeometry().height(), 1000);
    // A height that is a string, invalid or absent is ignored. Had the string been converted, the
    // window would now be 550 + 100 = 650 instead of 1000.
    report(QStringLiteral("550"));
    report(QVariant());
    VTNotificationCenter::defaultCenter().post(VTViewerWindow::markdownHeightNotification);
    EXPECT_EQ(window->frameGeometry().height(), 1000);
}

TEST_F(ViewerWindow, AnEmptyMarkdownTextStillReportsItsHeight) {
    // Subscribed before the launch so that the first report cannot be missed.
    NotificationRecorder heights(VTViewerWindow::markdownHeightNotification);
    VTViewerWindow::launch(ViewerType::markdown(QString()));
    QMainWindow* window = VTViewerWindow::currentWindow();
    ASSERT_TRUE(waitUntil([&] { return heights.count() == 1; }));
    EXPECT_NEAR(heights.seen()[0].userInfo.value("height").toDouble(), 0.0, 30.0);
    // 100 points is below the smallest content size, which holds.
    EXPECT_EQ(window->height(), window->minimumHeight());
    viewertest::saveScreenshot(window, QStringLiteral("window-markdown-empty"));
}

TEST_F(ViewerWindow, ClosingForgetsTheWindowAndLaterNotificationsAffectNothing) {
    VTViewerWindow::launch(ViewerType::markdown(QStringLiteral("to be closed")));
    // Watches for the deletion that follows the close; the null check below is only possible
    // through a QPointer.
    QPointer<QMainWindow> window = VTViewerWindow::currentWindow();
    window->close(); // as the user does
    ASSERT_TRUE(waitUntil([&] { return VTViewerWindow::currentWindow() == nullptr; }));
    EXPECT_FALSE(VTViewerWindow::hasWindowContext(window));
    EXPECT_EQ(VTViewerWindow::windowContextCount(), 0);
    EXPECT_TRUE(waitUntil([&] { return window.isNull(); }));
    // Both posts arrive with no window open. They must neither crash nor leave anything behind
    // that would resize or close the window launched next.
    VTNotificationCenter::defaultCenter().post(VTViewerWindow::markdownHeightNotification, {}, {{"height", 300.0}});
    VTNotificationCenter::defaultCenter().post(VTViewerWindow::closeViewerNotification);

    VTViewerWindow::launch(ViewerType::markdown(QStringLiteral("next")));
    ASSERT_TRUE(VTViewerWindow::currentWindow());
    EXPECT_TRUE(VTViewerWindow::currentWindow()->isVisible());
    // The same notification that did nothing without a window closes the current one, so the new
    // window has its own working observer.
    VTNotificationCenter::defaultCenter().post(VTViewerWindow::closeViewerNotification);
    EXPECT_TRUE(waitUntil([&] { return VTViewerWindow::currentWindow() == nullptr; }));
}

TEST_F(ViewerWindow, FloatsOnlyForTheFirstTenthOfASecond) {
    VTViewerWindow::launch(ViewerType::image(viewertest::base64Of(viewertest::samplePicture())));
    QMainWindow* window = VTViewerWindow::currentWindow();
    // The flag is read from the native window, so that has to exist first.
    ASSERT_TRUE(window->windowHandle());
    EXPECT_TRUE(window->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
    QElapsedTimer clock;
    clock.start();
    // Reset by a timer started at launch, so before one started now with the same delay.
    EXPECT_TRUE(holdsWhenTimerFires([&] { return !window->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint); },
                                    std::chrono::milliseconds(VTViewerWindow::levelResetDelayMs)));
    // Guards against the flag check having run too soon to mean anything. The 20 ms of slack is
    // needed because Qt's default coarse timers may fire slightly early.
    EXPECT_GE(clock.elapsed(), VTViewerWindow::levelResetDelayMs - 20);
}

TEST_F(ViewerWindow, NotifyExportContent) {
    VTViewerWindow::notifyExportContent(QStringLiteral("exported"), false);
    EXPECT_EQ(pasteboard.string(), QStringLiteral("exported"));
    // The change count also catches a rewrite of the same text, which comparing the string would
    // miss.
    const int changes = pasteboard.changeCount();
    NotificationRecorder diagrams(VTNotifications::exportDiagram);
    // Absent content leaves the pasteboard alone. With the second argument true, the given text is
    // ignored and a diagram export is posted instead, so the two calls together produce exactly
    // one notification.
    VTViewerWindow::notifyExportContent(std::nullopt, false);
    VTViewerWindow::notifyExportContent(QStringLiteral("ignored"), true);
    EXPECT_EQ(pasteboard.changeCount(), changes);
    EXPECT_EQ(diagrams.count(), 1);
}

// The texts a window shows: its visible labels and documents.
QStringList shownTexts(QWidget* window) {
    // Searches all descendants and skips hidden ones, so an error label that exists but is not
    // displayed does not count as shown. Labels come first, then documents as plain text without
    // markup.
    QStringList texts;
    for (QLabel* label : window->findChildren<QLabel*>())
        if (label->isVisible() && !label->text().isEmpty())
            texts << label->text();
    for (MarkdownView* view : window->findChildren<MarkdownView*>())
        if (view->isVisible())
            texts << view->toPlainText();
    return texts;
}

// Whether some pixel of the picture is this colour, give or take a little for smoothing.
bool showsColour(const QImage& picture, const QColor& colour, int tolerance = 10) {
    // In RGB32 each pixel is one QRgb, which makes the cast of the scan line below valid whatever
    // format the picture arrived in.
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            // All three channels must be within the tolerance. With 10, the colour 220, 40, 40
            // matches red 210 to 230 and green and blue 30 to 50. One such pixel is enough.
            if (std::abs(qRed(line[x]) - colour.red()) <= tolerance &&
                std::abs(qGreen(line[x]) - colour.green()) <= tolerance &&
                std::abs(qBlue(line[x]) - colour.blue()) <= tolerance)
                return true;
        }
    }
    return false;
}

// Samples every second pixel in both directions, a quarter of the picture, so 320 by 240 gives 160
// x 120 = 19200 lookups. The result is a lower bound on the number of colours, and 0 for an empty
// picture.
int distinctColours(const QImage& picture) {
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    QSet<QRgb> seen;
    for (int y = 0; y < rgb.height(); y += 2)
        for (int x = 0; x < rgb.width(); x += 2)
            seen.insert(rgb.pixel(x, y));
    return int(seen.size());
}

// Each content type's window, grabbed once it has drawn, shows what that content is.
TEST_F(ViewerWindow, ScreenshotsOfEachContentType) {
    const QImage picture = viewertest::samplePicture(320, 240);
    using Check = std::function<void(QMainWindow*, const QImage&)>;
    // Builds a check from a list of words. The words are captured by value because the returned
    // function runs long after this call has ended.
    const auto textsInclude = [](QStringList words) -> Check {
        return [words](QMainWindow* window, const QImage&) {
            const QString all = shownTexts(window).join(QLatin1Char('\n'));
            for (const QString& word : words)
                EXPECT_TRUE(all.contains(word)) << word.toStdString() << " in:\n" << all.toStdString();
        };
    };
    // Each case pairs a wait condition with a check: drawn says when the content has finished, and
    // check then looks at the window and its grabbed picture.
    const struct {
        const char* name;
        ViewerType type;
        std::function<bool(QMainWindow*)> drawn;
        Check check;
    } cases[] = {
        {"window-markdown",
         ViewerType::markdown(
             QStringLiteral("# Viewer\n\nA **Markdown** answer with `code`, a [link](https://example.org) and a "
                            "table:\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n- [x] done\n- [ ] ~~open~~\n")),
         [](QMainWindow* w) { return w->findChild<MarkdownView*>() != nullptr; },
         textsInclude({"Viewer", "A Markdown answer with code, a link and a table:", "done", "open"})},
        {"window-image", ViewerType::image(viewertest::base64Of(picture)),
         [](QMainWindow* w) {
             auto* renderer = w->findChild<ImageRenderer*>();
             // Waits for loading to end, not for success. A failed render then stops the wait at
             // once and is reported by the check, instead of running into the timeout.
             return renderer && renderer->renderStatus() != ImageRenderer::RenderStatus::loading;
         },
         [](QMainWindow* window, const QImage& grab) {
             EXPECT_EQ(window->findChild<ImageRenderer*>()->renderStatus(), ImageRenderer::RenderStatus::success);
             // The picture's three quadrant colours are on screen.
             for (const QColor colour : {QColor(220, 40, 40), QColor(30, 120, 220), QColor(40, 200, 90)})
                 EXPECT_TRUE(showsColour(grab, colour)) << colour.name().toStdString();
         }},
        {"window-mermaid", ViewerType::mermaid(QStringLiteral("graph TD\nA-->B")),
         [](QMainWindow* w) {
             auto* renderer = w->findChild<MermaidRenderer*>();
             return renderer && renderer->renderStatus() != MermaidRenderer::RenderStatus::loading;
         },
         [](QMainWindow* window, const QImage&) {
             auto* renderer = window->findChild<MermaidRenderer*>();
             // Prints the renderer's own message on failure, since the status alone would not tell
             // what went wrong.
             EXPECT_EQ(renderer->renderStatus(), MermaidRenderer::RenderStatus::success)
                 << renderer->errorMessage().toStdString();
             EXPECT_FALSE(renderer->errorPanel()->isVisible());
             EXPECT_FALSE(shownTexts(window).contains(MermaidRenderer::errorTitle));
         }},
        {"window-flashcards-pending",
         ViewerType::flashcardsData(QStringLiteral(R"({"topic":"T","flashcards":[{"front":"a","back":"b"}]})")),
         [](QMainWindow* w) { return w->findChild<FlashcardRenderer*>() != nullptr; },
         [](QMainWindow* window, const QImage& grab) {
             auto* renderer = window->findChild<FlashcardRenderer*>();
             EXPECT_TRUE(shownTexts(window).contains(QStringLiteral("T")));
             EXPECT_FALSE(shownTexts(window).contains(FlashcardRenderer::emptyText));
             EXPECT_EQ(renderer->currentIndex(), 0);
             EXPECT_FALSE(renderer->flipped());
             // The card's own background colour is drawn.
             EXPECT_TRUE(showsColour(grab, QColor(renderer->backgroundColorHex()), 16))
                 << renderer->backgroundColorHex().toStdString();
         }},
        {"window-quiz-pending", ViewerType::quizData(QStringLiteral(R"({"topic":"t","questions":[]})")),
         [](QMainWindow* w) { return w->findChild<QuizRenderer*>() != nullptr; },
         textsInclude({"No quiz questions available"})},
    };
    for (const auto& c : cases) {
        // Adds the case name to failures inside the loop, including those raised in the shared
        // check functions.
        SCOPED_TRACE(c.name);
        VTViewerWindow::launch(c.type);
        QMainWindow* window = VTViewerWindow::currentWindow();
        ASSERT_TRUE(window);
        // Allows longer than the other waits because some content renders asynchronously. A failed
        // ASSERT leaves the whole test, so the remaining content types are then not tried.
        ASSERT_TRUE(waitUntil([&] { return c.drawn(window); }, std::chrono::seconds(20)));
        // Laid out and still: what was queued has run and no animation is part-way.
        ASSERT_TRUE(viewertest::afterTurns(2));
        ASSERT_TRUE(waitUntil([&] { return viewertest::animationsSettled(window); }));
        // Taken once and used for both the blank-window test and the case's own check, so both
        // judge the same picture.
        const QImage grab = window->grab().toImage();
        // Drawn at all: a blank window has a colour or two, text and pictures have many.
        EXPECT_GT(distinctColours(grab), 8);
        c.check(window, grab);
        viewertest::saveScreenshot(window, QString::fromLatin1(c.name));
    }
}

} // namespace
