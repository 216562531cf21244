// The diagram viewer's web engine as the program gets it: a plugin loaded on the first diagram.
// This program links the viewer without the engine. Built twice: in bin/, beside lib/vantiro where
// the plugin lies (MERMAID_PLUGIN_PRESENT=1), and in its own folder, where none lies (=0).
#include "VTViewerUI/MermaidBridge.h"
#include "VTViewerUI/MermaidRenderer.h"
#include "VTViewerUI/VTViewerWindow.h"

#include "ConsoleCapture.h"
#include "SpinEvents.h"

#include <QDir>
#include <QFile>
#include <QOpenGLContext>
#include <QPointer>

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

bool mapped(const QByteArray& library) {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library);
}

MermaidRenderer* shownRenderer() {
    QMainWindow* window = VTViewerWindow::currentWindow();
    return window ? window->findChild<MermaidRenderer*>() : nullptr;
}

bool settled() {
    return shownRenderer() && shownRenderer()->renderStatus() != MermaidRenderer::RenderStatus::loading;
}

} // namespace

#if MERMAID_PLUGIN_PRESENT

// Nothing of the engine, nor a GL context, until the first diagram; then the plugin comes in, the
// shared context is made before its views, and the diagram is drawn.
TEST(MermaidEngineLoad, TheEngineComesWithTheFirstDiagramAndDraws) {
    EXPECT_FALSE(mapped("libQt6WebEngineCore"));
    EXPECT_FALSE(mapped("vtviewer-web.so"));
    EXPECT_EQ(QOpenGLContext::globalShareContext(), nullptr);
    EXPECT_FALSE(MermaidEngine::isLoaded());

    VTViewerWindow::launch(ViewerType::mermaid(QStringLiteral("graph TD\nA-->B")));
    ASSERT_TRUE(testsupport::spinUntil(settled, 120s));
    EXPECT_EQ(shownRenderer()->renderStatus(), MermaidRenderer::RenderStatus::success)
        << shownRenderer()->errorMessage().toStdString();
    EXPECT_TRUE(MermaidEngine::isLoaded());
    EXPECT_TRUE(mapped("libQt6WebEngineCore"));
    EXPECT_TRUE(mapped("vtviewer-web.so"));
    EXPECT_NE(QOpenGLContext::globalShareContext(), nullptr);
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts));

    // Closed and idle: the web view and its page go; the next diagram makes them again and draws.
    VTViewerWindow::closeViewer();
    MermaidEngine::setIdleRelease(50ms);
    MermaidEngine::warm();
    MermaidBridge* bridge = MermaidEngine::bridge();
    ASSERT_NE(bridge, nullptr);
    ASSERT_TRUE(testsupport::spinUntil([] { return !VTViewerWindow::currentWindow(); }, 10s));
    QPointer<QWidget> firstView = bridge->webViewWidget();
    ASSERT_TRUE(testsupport::spinUntil([&] { return firstView.isNull(); }, 10s)) << "the idle web view was kept";
    VTViewerWindow::launch(ViewerType::mermaid(QStringLiteral("graph LR\nC-->D")));
    ASSERT_TRUE(testsupport::spinUntil(settled, 120s));
    EXPECT_EQ(shownRenderer()->renderStatus(), MermaidRenderer::RenderStatus::success)
        << shownRenderer()->errorMessage().toStdString();
    VTViewerWindow::closeViewer();
}

#else

// Without the plugin the viewer says why it cannot draw, once, and does not wait for ever.
TEST(MermaidEngineLoad, WithoutThePluginTheViewerSaysWhy) {
    testsupport::ConsoleCapture console;
    VTViewerWindow::launch(ViewerType::mermaid(QStringLiteral("graph TD\nA-->B")));
    ASSERT_TRUE(testsupport::spinUntil(settled, 10s));
    EXPECT_EQ(shownRenderer()->renderStatus(), MermaidRenderer::RenderStatus::error);
    const QString missing = QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                            QStringLiteral("/../lib/vantiro/vtviewer-web.so")) +
                            QStringLiteral(" is missing");
    EXPECT_EQ(shownRenderer()->errorMessage(), QStringLiteral("The diagram viewer could not be loaded: ") + missing);
    EXPECT_EQ(MermaidEngine::bridge(), nullptr);
    EXPECT_FALSE(mapped("libQt6WebEngineCore"));
    EXPECT_EQ(console.text().count(QStringLiteral("MermaidEngine: The diagram viewer could not be loaded")), 1)
        << console.text().toStdString();
    VTViewerWindow::closeViewer();
}

#endif
