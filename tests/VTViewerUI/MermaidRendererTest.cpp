#include "VTViewerUI/MermaidRenderer.h"
#include "TestKeyring.h"
#include "TestPaths.h"
#include "VTViewerCore/VTNotifications.h"
#include "VTViewerUI/BusyIndicator.h"
#include "VTViewerUI/CopyNotificationOverlay.h"
#include "VTViewerUI/MarkdownViewer.h"
#include "VTViewerUI/MermaidWebViewManager.h"
#include "VTViewerUI/VTViewerWindow.h"
#include "VTViewerUI/WebViewContainer.h"

#include "MermaidTestSupport.h"
#include "ViewerTestSupport.h"
#include "ViewerWaits.h"

#include "platform/Clock.h"

#include <QAction>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QToolBar>
#include <QWindow>

#include <gtest/gtest.h>

using namespace mermaidtest;
using Status = MermaidRenderer::RenderStatus;
using testsupport::waitUntil;

namespace {

QAction* item(const QString& identifier) {
    QMainWindow* window = VTViewerWindow::currentWindow();
    for (QAction* action : window->findChild<QToolBar*>(VTViewerWindow::toolbarIdentifier)->actions()) {
        if (action->objectName() == identifier)
            return action;
    }
    return nullptr;
}

MermaidRenderer* renderer() {
    QMainWindow* window = VTViewerWindow::currentWindow();
    return window ? window->findChild<MermaidRenderer*>() : nullptr;
}

bool waitForStatus(Status status) {
    return waitUntil([&] { return renderer() && renderer()->renderStatus() == status; }, engineTimeout);
}

// What the window shows, web content included (a grab of the widgets alone misses the page).
void screenshot(const QString& name) {
    QMainWindow* window = VTViewerWindow::currentWindow();
    // A shown page draws a frame between two animation frames: once the second has come, the
    // state the test left is on screen. A hidden page draws nothing to wait for.
    if (MermaidWebViewManager::shared().webView()->isVisible()) {
        evaluate("window.framesDrawn = false; requestAnimationFrame(function () {"
                 " requestAnimationFrame(function () { window.framesDrawn = true; }); })");
        EXPECT_TRUE(waitUntil([] { return evaluate("window.framesDrawn").toBool(); }, engineTimeout));
    }
    QDir().mkpath(testsupport::buildPath(VIEWER_SCREENSHOT_DIR));
    const QPixmap shot = window->grab();
    EXPECT_TRUE(shot.save(testsupport::buildPath(VIEWER_SCREENSHOT_DIR "/") + name + ".png"));
}

QByteArray readClipboard(const QString& target) {
    QProcess xclip;
    xclip.start("xclip", {"-selection", "clipboard", "-o", "-t", target});
    EXPECT_TRUE(xclip.waitForStarted());
    EXPECT_TRUE(waitUntil([&] { return xclip.state() == QProcess::NotRunning; }, std::chrono::seconds(10)));
    return xclip.readAllStandardOutput();
}

class MermaidWindow : public testing::Test {
protected:
    void TearDown() override {
        VTViewerWindow::closeViewer();
        waitUntil([] { return VTViewerWindow::currentWindow() == nullptr; });
        UuidSource::setShared(nullptr);
    }
};

TEST_F(MermaidWindow, OpensAtOnceWithProgressThenShowsTheDiagram) {
    const bool coldStart = !MermaidWebViewManager::shared().isInitialized();
    VTViewerWindow::launch(
        ViewerType::mermaid(QStringLiteral("flowchart TD\n  A[Ask] --> B[Think]\n  B --> C[Answer]")));
    QMainWindow* window = VTViewerWindow::currentWindow();
    ASSERT_TRUE(window && window->isVisible());
    ASSERT_TRUE(renderer());
    if (coldStart) {
        EXPECT_FALSE(MermaidWebViewManager::shared().isInitialized()) << "the window does not wait for the engine";
    }
    EXPECT_EQ(renderer()->renderStatus(), Status::loading);
    EXPECT_TRUE(renderer()->progressIndicator()->isVisible());
    ASSERT_TRUE(waitForStatus(Status::success)) << renderer()->errorMessage().toStdString();
    EXPECT_FALSE(renderer()->progressIndicator()->isVisible());
    EXPECT_FALSE(renderer()->errorPanel()->isVisible());
    EXPECT_EQ(renderer()->webViewContainer()->webView(), MermaidWebViewManager::shared().webView());
    screenshot("mermaid-flowchart");

    VTViewerWindow::launch(
        ViewerType::mermaid(QStringLiteral("sequenceDiagram\n  participant U as User\n  participant V as Vantiro\n  "
                                           "U->>V: Draw a diagram\n  V-->>U: Here it is")));
    ASSERT_TRUE(waitForStatus(Status::success));
    screenshot("mermaid-sequence");

    VTViewerWindow::launch(ViewerType::mermaid(
        QStringLiteral("---\ntitle: Order of building\n---\nflowchart LR\n  Model --> Window --> Renderers")));
    ASSERT_TRUE(waitForStatus(Status::success));
    screenshot("mermaid-front-matter-title");
}

TEST_F(MermaidWindow, AFailedRenderShowsTheErrorPanel) {
    VTViewerWindow::launch(ViewerType::mermaid(QStringLiteral("flowchart TD\n  A --> (((")));
    ASSERT_TRUE(waitForStatus(Status::error));
    MermaidRenderer* r = renderer();
    EXPECT_TRUE(r->errorPanel()->isVisible());
    EXPECT_FALSE(r->progressIndicator()->isVisible());
    EXPECT_EQ(r->errorTitleLabel()->text(), QStringLiteral("Error rendering diagram"));
    EXPECT_TRUE(r->errorTitleLabel()->styleSheet().contains("bold"));
    EXPECT_TRUE(r->errorMessageLabel()->isVisible());
    EXPECT_TRUE(r->errorMessageLabel()->text().contains("Parse error")) << r->errorMessageLabel()->text().toStdString();
    EXPECT_EQ(r->errorMessageLabel()->textFormat(), Qt::PlainText);
    screenshot("mermaid-error");
}

TEST_F(MermaidWindow, AnErrorWithoutMessageShowsOnlyTheTitle) {
    struct Fixed final : UuidSource {
        QUuid next() override { return QUuid("{11111111-2222-3333-4444-555555555555}"); }
    } fixed;
    UuidSource::setShared(&fixed);
    auto& manager = MermaidWebViewManager::shared();
    ASSERT_TRUE(waitUntilReady());
    evaluate("window.renderMermaidDiagram = function () {}");
    VTViewerWindow::launch(ViewerType::mermaid(QStringLiteral("flowchart TD\n  A --> B")));
    ASSERT_TRUE(renderer());
    manager.handleMessage(
        QVariantMap{{"type", "renderError"}, {"renderID", "11111111-2222-3333-4444-555555555555"}, {"message", ""}});
    ASSERT_TRUE(waitForStatus(Status::error));
    EXPECT_TRUE(renderer()->errorTitleLabel()->isVisible());
    EXPECT_FALSE(renderer()->errorMessageLabel()->isVisible());
}

TEST_F(MermaidWindow, ToolbarCommandsReachThePageOncePerPress) {
    for (const char* code : {"flowchart TD\n  one --> two", "flowchart TD\n  three --> four", "flowchart TD\n  five"}) {
        VTViewerWindow::launch(ViewerType::mermaid(QString::fromLatin1(code)));
        ASSERT_TRUE(waitForStatus(Status::success));
    }
    auto view = [] { return evaluate("currentView()").toMap(); };
    item(ToolbarItemIdentifier::zoomIn)->trigger();
    ASSERT_TRUE(waitUntil([&] { return view().value("scale").toDouble() > 1.0; }));
    // Scripts run in the page in the order they were sent: this later reading comes after every
    // command the press sent.
    EXPECT_DOUBLE_EQ(view().value("scale").toDouble(), 1.2);
    item(ToolbarItemIdentifier::zoomOut)->trigger();
    item(ToolbarItemIdentifier::zoomOut)->trigger();
    ASSERT_TRUE(waitUntil([&] { return view().value("scale").toDouble() < 1.0; }));
    item(ToolbarItemIdentifier::resetZoom)->trigger();
    ASSERT_TRUE(waitUntil([&] { return view().value("scale").toDouble() == 1.0; }));

    item(ToolbarItemIdentifier::pan)->trigger();
    ASSERT_TRUE(waitUntil([&] { return view().value("panning").toBool(); }));
    // While panning is on, dragging moves the diagram.
    evaluate("(function () { const v = document.getElementById('viewport');"
             " v.dispatchEvent(new MouseEvent('mousedown', {clientX: 100, clientY: 100, button: 0, bubbles: true}));"
             " window.dispatchEvent(new MouseEvent('mousemove', {clientX: 160, clientY: 130}));"
             " window.dispatchEvent(new MouseEvent('mouseup', {})); })()");
    EXPECT_EQ(view().value("x").toInt(), 60);
    EXPECT_EQ(view().value("y").toInt(), 30);
    item(ToolbarItemIdentifier::pan)->trigger();
    ASSERT_TRUE(waitUntil([&] { return !view().value("panning").toBool(); }));
}

TEST_F(MermaidWindow, CopyPutsTheDiagramOnTheClipboardAsPng) {
    VANTIRO_REQUIRE_X11();
    VTViewerWindow::launch(ViewerType::mermaid(QStringLiteral("flowchart LR\n  Copy --> Clipboard")));
    ASSERT_TRUE(waitForStatus(Status::success));
    viewertest::NotificationRecorder copied(VTNotifications::contentCopied);
    item(ToolbarItemIdentifier::copy)->trigger();
    ASSERT_TRUE(waitUntil([&] { return copied.count() == 1; }, engineTimeout));
    EXPECT_TRUE(renderer()->showNotification());
    EXPECT_EQ(renderer()->notificationMessage(), QStringLiteral("Diagram copied to the clipboard"));
    screenshot("mermaid-copied");

    QImage png;
    ASSERT_TRUE(png.loadFromData(readClipboard("image/png"), "PNG"));
    EXPECT_GT(png.width(), 50);
    EXPECT_GT(png.height(), 20);
    int light = 0;
    for (int y = 0; y < png.height(); y += 2)
        for (int x = 0; x < png.width(); x += 2)
            light += qGray(png.pixel(x, y)) > 128;
    EXPECT_GT(light, 10) << "the drawing is in the image, not only its background";
    QDir().mkpath(testsupport::buildPath(VIEWER_SCREENSHOT_DIR));
    png.save(testsupport::buildPath(VIEWER_SCREENSHOT_DIR "/mermaid-exported.png"));
}

TEST_F(MermaidWindow, ACopiedNotificationFromElsewhereShowsTheConfirmation) {
    VTViewerWindow::launch(ViewerType::mermaid(QStringLiteral("flowchart TD\n  A --> B")));
    ASSERT_TRUE(renderer());
    VTNotificationCenter::defaultCenter().post(VTNotifications::contentCopied);
    EXPECT_TRUE(renderer()->showNotification());
    EXPECT_EQ(renderer()->copyOverlay()->message(), QStringLiteral("Diagram copied to the clipboard"));
}

TEST_F(MermaidWindow, TheSharedWebViewOutlivesEveryWindow) {
    QPointer<QWidget> web = MermaidWebViewManager::shared().webView();
    VTViewerWindow::launch(ViewerType::mermaid(QStringLiteral("flowchart TD\n  A --> B")));
    ASSERT_TRUE(waitForStatus(Status::success));
    VTViewerWindow::launch(ViewerType::markdown(QStringLiteral("# Not a diagram")));
    ASSERT_TRUE(waitUntil([&] { return VTViewerWindow::windowContextCount() == 1; }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The diagram window's page lets the view go as it is taken down.
    ASSERT_TRUE(waitUntil([&] { return web.isNull() || web->parentWidget() == nullptr; }));
    ASSERT_FALSE(web.isNull());
    EXPECT_EQ(web->parentWidget(), nullptr);

    VTViewerWindow::launch(ViewerType::mermaid(QStringLiteral("flowchart TD\n  C --> D")));
    ASSERT_TRUE(waitForStatus(Status::success));
    ASSERT_FALSE(web.isNull());
    EXPECT_EQ(web->parentWidget(), renderer()->webViewContainer());
    EXPECT_TRUE(web->isVisible());
}

} // namespace
