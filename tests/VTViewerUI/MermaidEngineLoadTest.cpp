// The diagram viewer's web engine as the program gets it: on X11 a process of its own whose window
// the viewer embeds, elsewhere a plugin loaded on the first diagram. This program links the viewer
// without the engine. Built twice: in bin/, beside lib/vantiro where the plugin and the process's
// program lie (MERMAID_PLUGIN_PRESENT=1), and in its own folder, where none lies (=0).
#include "VTViewerUI/MermaidBridge.h"
#include "VTViewerUI/MermaidRenderer.h"
#include "VTViewerUI/RemoteMermaidBridge.h"
#include "VTViewerUI/VTViewerWindow.h"

#include "platform/Pasteboard.h"

#include "ConsoleCapture.h"
#include "RunTask.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QPointer>
#include <QScreen>
#include <QSet>

#include <csignal>

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

bool mapped(const QByteArray& library, const QString& process = QStringLiteral("self")) {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(process));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library);
}

[[maybe_unused]] bool running(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2, 1) != "Z"; // a zombie has ended
}

// Distinct colours on the screen where the renderer is: the process's window drawn into ours.
[[maybe_unused]] int coloursOnScreen(QWidget* widget) {
    const QPoint origin = widget->mapToGlobal(QPoint(0, 0));
    const QImage shot = QGuiApplication::primaryScreen()
                            ->grabWindow(0, origin.x(), origin.y(), widget->width(), widget->height())
                            .toImage();
    QSet<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 2)
        for (int x = 0; x < shot.width(); x += 2)
            colours.insert(shot.pixel(x, y));
    return int(colours.size());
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

// On X11 the engine runs in a process of its own: this process never maps it nor makes a GL
// context; the process's window shows the diagram inside the viewer, a copy reaches this process's
// clipboard, the process ends once the viewer has been idle, and a process that dies under a render
// fails that render and is started again by the next one.
TEST(MermaidEngineLoad, OnX11TheEngineRunsInAProcessOfItsOwn) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    VTViewerWindow::launch(ViewerType::mermaid(QStringLiteral("graph TD\nA[First]-->B[Second]-->C[Third]")));
    ASSERT_TRUE(testsupport::waitUntil(settled, 120s));
    ASSERT_EQ(shownRenderer()->renderStatus(), MermaidRenderer::RenderStatus::success)
        << shownRenderer()->errorMessage().toStdString();
    auto* bridge = dynamic_cast<RemoteMermaidBridge*>(MermaidEngine::bridge());
    ASSERT_NE(bridge, nullptr);
    const qint64 pid = bridge->processId();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(mapped("libQt6WebEngineCore", QString::number(pid)));
    EXPECT_FALSE(mapped("libQt6WebEngineCore"));
    EXPECT_FALSE(mapped("vtviewer-web.so"));
    EXPECT_EQ(QOpenGLContext::globalShareContext(), nullptr);

    // Drawn inside the viewer: more than the black of an empty view.
    ASSERT_TRUE(testsupport::waitUntil([bridge] { return bridge->isEmbedded(); }, 30s));
    QWidget* view = bridge->webViewWidget();
    EXPECT_TRUE(testsupport::waitUntil([view] { return coloursOnScreen(view) > 10; }, 30s)) << coloursOnScreen(view);

    // The copy comes over from the process as PNG and lands on this process's clipboard.
    Pasteboard& pasteboard = Pasteboard::general();
    pasteboard.clearContents();
    const int before = pasteboard.changeCount();
    bridge->exportDiagram();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            if (pasteboard.changeCount() == before)
                return false;
            testsupport::runTask(pasteboard.prefetch()); // another program's contents: read in the background
            return !pasteboard.image().isNull();
        },
        30s));
    const QImage copied = pasteboard.image();
    EXPECT_GT(copied.height(), copied.width()) << copied.width() << "x" << copied.height(); // three boxes in a column

    // The process dies under a render: that render fails with the reason, the next one draws.
    bool failed = false;
    QString reason;
    bridge->renderDiagram(QStringLiteral("graph LR\nX-->Y"), [&](const MermaidRenderResult& result) {
        failed = result.kind == MermaidRenderResult::Kind::error;
        reason = result.message;
    });
    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !reason.isEmpty(); }, 30s));
    EXPECT_TRUE(failed);
    EXPECT_EQ(reason, QStringLiteral("The diagram renderer stopped unexpectedly. Please try again."));
    bool drawn = false;
    bridge->renderDiagram(QStringLiteral("graph LR\nX-->Y"), [&](const MermaidRenderResult& result) {
        drawn = result.kind == MermaidRenderResult::Kind::success;
        reason = result.message;
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return drawn; }, 120s)) << reason.toStdString();
    const qint64 second = bridge->processId();
    EXPECT_NE(second, pid);
    ASSERT_TRUE(testsupport::waitUntil([bridge] { return bridge->isEmbedded(); }, 30s));

    // Closed and idle: the process ends with its engine, and the next diagram starts another.
    VTViewerWindow::closeViewer();
    MermaidEngine::setIdleRelease(50ms);
    MermaidEngine::warm();
    ASSERT_TRUE(testsupport::waitUntil([] { return !VTViewerWindow::currentWindow(); }, 10s));
    EXPECT_TRUE(testsupport::waitUntil([second] { return !running(second); }, 30s)) << "the idle process was kept";
    EXPECT_EQ(bridge->processId(), 0);
    VTViewerWindow::launch(ViewerType::mermaid(QStringLiteral("graph LR\nC-->D")));
    ASSERT_TRUE(testsupport::waitUntil(settled, 120s));
    EXPECT_EQ(shownRenderer()->renderStatus(), MermaidRenderer::RenderStatus::success)
        << shownRenderer()->errorMessage().toStdString();
    EXPECT_GT(bridge->processId(), 0);
    EXPECT_FALSE(mapped("libQt6WebEngineCore"));
    VTViewerWindow::closeViewer();
}

// Where the engine is loaded into this process (the desktop is not X11, or VANTIRO_DIAGRAM_ENGINE
// says "plugin"): nothing of the engine, nor a GL context, until the first diagram; then the plugin
// comes in, the shared context is made before its views, and the diagram is drawn.
TEST(MermaidEngineLoad, TheEngineComesWithTheFirstDiagramAndDraws) {
    qputenv("VANTIRO_DIAGRAM_ENGINE", "plugin");
    EXPECT_FALSE(mapped("libQt6WebEngineCore"));
    EXPECT_FALSE(mapped("vtviewer-web.so"));
    EXPECT_EQ(QOpenGLContext::globalShareContext(), nullptr);
    EXPECT_FALSE(MermaidEngine::isLoaded());

    VTViewerWindow::launch(ViewerType::mermaid(QStringLiteral("graph TD\nA-->B")));
    ASSERT_TRUE(testsupport::waitUntil(settled, 120s));
    EXPECT_EQ(shownRenderer()->renderStatus(), MermaidRenderer::RenderStatus::success)
        << shownRenderer()->errorMessage().toStdString();
    EXPECT_TRUE(MermaidEngine::isLoaded());
    EXPECT_TRUE(mapped("libQt6WebEngineCore"));
    EXPECT_TRUE(mapped("vtviewer-web.so"));
    EXPECT_NE(QOpenGLContext::globalShareContext(), nullptr);
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts));

    // Closed and idle: the web view and its page go; the next diagram makes them again and draws.
    // The shown view is taken first: asked for after its release, the bridge would make a new one.
    MermaidBridge* bridge = MermaidEngine::bridge();
    ASSERT_NE(bridge, nullptr);
    QPointer<QWidget> firstView = bridge->webViewWidget();
    ASSERT_FALSE(firstView.isNull());
    VTViewerWindow::closeViewer();
    MermaidEngine::setIdleRelease(50ms);
    MermaidEngine::warm();
    ASSERT_TRUE(testsupport::waitUntil([] { return !VTViewerWindow::currentWindow(); }, 10s));
    ASSERT_TRUE(testsupport::waitUntil([&] { return firstView.isNull(); }, 10s)) << "the idle web view was kept";
    VTViewerWindow::launch(ViewerType::mermaid(QStringLiteral("graph LR\nC-->D")));
    ASSERT_TRUE(testsupport::waitUntil(settled, 120s));
    EXPECT_EQ(shownRenderer()->renderStatus(), MermaidRenderer::RenderStatus::success)
        << shownRenderer()->errorMessage().toStdString();
    VTViewerWindow::closeViewer();
}

#else

// Without the plugin the viewer says why it cannot draw, once, and does not wait for ever.
TEST(MermaidEngineLoad, WithoutThePluginTheViewerSaysWhy) {
    testsupport::ConsoleCapture console;
    VTViewerWindow::launch(ViewerType::mermaid(QStringLiteral("graph TD\nA-->B")));
    ASSERT_TRUE(testsupport::waitUntil(settled, 10s));
    EXPECT_EQ(shownRenderer()->renderStatus(), MermaidRenderer::RenderStatus::error);
    const QString missing =
        QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../lib/vantiro/vtviewer-web.so")) +
        QStringLiteral(" is missing");
    EXPECT_EQ(shownRenderer()->errorMessage(), QStringLiteral("The diagram viewer could not be loaded: ") + missing);
    EXPECT_EQ(MermaidEngine::bridge(), nullptr);
    EXPECT_FALSE(mapped("libQt6WebEngineCore"));
    EXPECT_EQ(console.text().count(QStringLiteral("MermaidEngine: The diagram viewer could not be loaded")), 1)
        << console.text().toStdString();
    VTViewerWindow::closeViewer();
}

#endif
