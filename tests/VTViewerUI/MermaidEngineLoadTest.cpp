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
#include "TestPaths.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QSet>
#include <QStandardPaths>

#include <csignal>

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

#include "EngineWindowCheck.h" // Xlib, after every other header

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

// The window managers the viewer's diagram is checked under, each replacing the test's openbox.
struct WindowManagerCase {
    const char* label;
    const char* program; // null: the test environment's own openbox
    QStringList arguments;
    const char* calls; // how it names itself on _NET_SUPPORTING_WM_CHECK
};

class MermaidEngineUnder : public testing::TestWithParam<WindowManagerCase> {
protected:
    void SetUp() override {
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        const WindowManagerCase& wm = GetParam();
        if (wm.program) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(wm.program)).isEmpty())
                GTEST_SKIP() << wm.program << " is not installed (scripts/install-deps --tests installs it)";
            manager.setProcessChannelMode(QProcess::ForwardedChannels);
            manager.start(QString::fromLatin1(wm.program), wm.arguments);
            ASSERT_TRUE(manager.waitForStarted()) << wm.program;
        }
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                return testsupport::windowManagerName(display).contains(QLatin1String(wm.calls), Qt::CaseInsensitive);
            },
            60s))
            << "the window manager running calls itself \"" << testsupport::windowManagerName(display).toStdString()
            << "\"";
    }
    void TearDown() override {
        VTViewerWindow::closeViewer();
        if (manager.state() != QProcess::NotRunning) {
            manager.terminate();
            manager.waitForFinished(10000);
        }
        if (display)
            XCloseDisplay(display);
    }

    // The screen now, kept where the suite's screenshots go.
    QImage screenshot(const QString& name) {
        const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        QDir().mkpath(testsupport::buildPath(VIEWER_SCREENSHOT_DIR));
        shot.save(testsupport::buildPath(VIEWER_SCREENSHOT_DIR "/") + name + QStringLiteral(".png"));
        return shot;
    }

    // The diagram drawn inside the viewer's frame, and no window of the engine standing alone.
    void expectTheDiagramInsideTheViewer(RemoteMermaidBridge* bridge, const QString& shotName) {
        ASSERT_TRUE(testsupport::waitUntil([bridge] { return bridge->isEmbedded(); }, 60s));
        QMainWindow* viewer = VTViewerWindow::currentWindow();
        ASSERT_NE(viewer, nullptr);
        const QRect frame = testsupport::screenGeometry(display, Window(viewer->winId()));
        MermaidRenderer* renderer = shownRenderer();
        const QRect area(renderer->mapToGlobal(QPoint(0, 0)), renderer->size());
        ASSERT_TRUE(frame.contains(area)) << "the renderer lies outside the viewer's window";
        // The page draws some time after it reports the render: the boxes are waited for, and on
        // the screen they must be the ones the engine's window holds now (a compositing window
        // manager may still show an older picture of the viewer, or none of the diagram).
        int boxes = 0, held = 0;
        testsupport::waitUntil(
            [&] {
                held = testsupport::diagramBoxPixelsHeld(display, Window(bridge->engineWindow()));
                boxes = testsupport::diagramBoxPixels(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), area);
                return boxes > 2000 && qAbs(boxes - held) <= held / 50;
            },
            60s);
        const QImage shot = screenshot(shotName);
        EXPECT_GT(boxes, 2000) << "the diagram's boxes are not on the screen inside the viewer";
        EXPECT_LE(qAbs(boxes - held), held / 50)
            << "the screen shows " << boxes << " pixels of boxes, the engine's window holds " << held;
        std::cout << "[ NOTE ] " << boxes << " pixels of the diagram's boxes inside the viewer\n";
        // Nothing of the diagram outside the viewer's window.
        QImage outside = shot.copy();
        for (int y = frame.top(); y <= frame.bottom(); ++y)
            for (int x = frame.left(); x <= frame.right(); ++x)
                if (outside.rect().contains(x, y))
                    outside.setPixel(x, y, 0);
        EXPECT_LT(testsupport::diagramBoxPixels(outside, outside.rect()), 50) << "diagram pixels outside the viewer";

        const testsupport::EngineWindows windows =
            testsupport::engineWindows(display, Window(viewer->winId()), bridge->processId());
        EXPECT_GE(windows.insideViewer, 1) << "no window of the diagram process inside the viewer";
        EXPECT_TRUE(windows.alone.isEmpty()) << windows.alone.join(QLatin1Char('\n')).toStdString();
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        ASSERT_TRUE(XQueryTree(display, Window(bridge->engineWindow()), &root, &parent, &children, &count));
        if (children)
            XFree(children);
        EXPECT_EQ(parent, Window(bridge->hostWindow()));
    }

    Display* display = nullptr;
    QProcess manager;
};

// Under each window manager the diagram draws inside "VT Viewer", the engine's window is made in
// the viewer's and never stands as a window of its own, also after the viewer was closed and
// opened again with the same process.
TEST_P(MermaidEngineUnder, TheDiagramDrawsInsideTheViewerAndNoEngineWindowStandsAlone) {
    VTViewerWindow::launch(ViewerType::mermaid(QStringLiteral("graph TD\nA[First]-->B[Second]-->C[Third]")));
    ASSERT_TRUE(testsupport::waitUntil(settled, 120s));
    ASSERT_EQ(shownRenderer()->renderStatus(), MermaidRenderer::RenderStatus::success)
        << shownRenderer()->errorMessage().toStdString();
    auto* bridge = dynamic_cast<RemoteMermaidBridge*>(MermaidEngine::bridge());
    ASSERT_NE(bridge, nullptr);
    EXPECT_FALSE(bridge->drawsInProcess());
    const QString label = QString::fromLatin1(GetParam().label).toLower();
    expectTheDiagramInsideTheViewer(bridge, QStringLiteral("engine-under-") + label);
    if (HasFatalFailure())
        return;
    const qint64 pid = bridge->processId();

    VTViewerWindow::closeViewer();
    ASSERT_TRUE(testsupport::waitUntil([] { return !VTViewerWindow::currentWindow(); }, 10s));
    VTViewerWindow::launch(ViewerType::mermaid(QStringLiteral("graph LR\nC[Again]-->D[Here]")));
    ASSERT_TRUE(testsupport::waitUntil(settled, 120s));
    ASSERT_EQ(shownRenderer()->renderStatus(), MermaidRenderer::RenderStatus::success)
        << shownRenderer()->errorMessage().toStdString();
    EXPECT_EQ(bridge->processId(), pid) << "the process was started again";
    expectTheDiagramInsideTheViewer(bridge, QStringLiteral("engine-under-") + label + QStringLiteral("-again"));
    EXPECT_FALSE(mapped("libQt6WebEngineCore"));
}

INSTANTIATE_TEST_SUITE_P(, MermaidEngineUnder,
                         testing::Values(WindowManagerCase{"Openbox", nullptr, {}, "Openbox"},
                                         WindowManagerCase{"Xfwm4", "xfwm4", {QStringLiteral("--replace")}, "Xfwm4"},
                                         WindowManagerCase{"Mutter",
                                                           "mutter",
                                                           {QStringLiteral("--x11"), QStringLiteral("--replace")},
                                                           "Mutter"},
                                         WindowManagerCase{"KWin", "kwin_x11", {QStringLiteral("--replace")}, "KWin"}),
                         [](const testing::TestParamInfo<WindowManagerCase>& tested) { return tested.param.label; });

// Where the process cannot make its window inside the viewer's (here it is on another X server,
// where the viewer's window does not exist), the program says so and draws the diagram itself.
TEST(MermaidEngineLoad, WhereTheProcessCannotDrawInsideTheViewerTheProgramDrawsTheDiagram) {
    QProcess otherServer;
    otherServer.start(QStringLiteral("Xvfb"),
                      {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                       QStringLiteral("0"), QStringLiteral("640x480x24"), QStringLiteral("-nolisten"),
                       QStringLiteral("tcp")});
    ASSERT_TRUE(otherServer.waitForStarted());
    ASSERT_TRUE(testsupport::waitUntil([&] { return otherServer.canReadLine(); }, 30s));
    const QByteArray number = otherServer.readLine().trimmed();
    ASSERT_FALSE(number.isEmpty());
    const QByteArray ours = qgetenv("DISPLAY");
    qputenv("DISPLAY", ":" + number); // what the diagram process inherits
    testsupport::ConsoleCapture console;

    VTViewerWindow::launch(ViewerType::mermaid(QStringLiteral("graph TD\nA[First]-->B[Second]-->C[Third]")));
    ASSERT_TRUE(testsupport::waitUntil(settled, 120s));
    qputenv("DISPLAY", ours);
    EXPECT_EQ(shownRenderer()->renderStatus(), MermaidRenderer::RenderStatus::success)
        << shownRenderer()->errorMessage().toStdString();
    auto* bridge = dynamic_cast<RemoteMermaidBridge*>(MermaidEngine::bridge());
    ASSERT_NE(bridge, nullptr);
    EXPECT_TRUE(bridge->drawsInProcess());
    EXPECT_EQ(bridge->processId(), 0);
    EXPECT_TRUE(mapped("vtviewer-web.so"));
    EXPECT_TRUE(
        console.text().contains(QStringLiteral("⚠️ MermaidEngine: the diagram process could not draw inside "
                                               "the viewer (its window could not be moved inside the viewer's")))
        << console.text().toStdString();

    MermaidRenderer* renderer = shownRenderer();
    const QRect area(renderer->mapToGlobal(QPoint(0, 0)), renderer->size());
    int boxes = 0;
    testsupport::waitUntil(
        [&] {
            boxes = testsupport::diagramBoxPixels(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), area);
            return boxes > 2000;
        },
        60s);
    QDir().mkpath(testsupport::buildPath(VIEWER_SCREENSHOT_DIR));
    QGuiApplication::primaryScreen()->grabWindow(0).toImage().save(
        testsupport::buildPath(VIEWER_SCREENSHOT_DIR "/engine-in-process-fallback.png"));
    EXPECT_GT(boxes, 2000) << "the diagram's boxes are not on the screen inside the viewer";

    // The next diagram draws here too, without a process.
    VTViewerWindow::closeViewer();
    VTViewerWindow::launch(ViewerType::mermaid(QStringLiteral("graph LR\nC-->D")));
    ASSERT_TRUE(testsupport::waitUntil(settled, 120s));
    EXPECT_EQ(shownRenderer()->renderStatus(), MermaidRenderer::RenderStatus::success)
        << shownRenderer()->errorMessage().toStdString();
    EXPECT_EQ(bridge->processId(), 0);
    VTViewerWindow::closeViewer();
    otherServer.terminate();
    otherServer.waitForFinished();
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
