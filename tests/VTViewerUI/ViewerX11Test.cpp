#include "VTViewerUI/ImageRenderer.h"
#include "VTViewerUI/VTViewerWindow.h"

#include "RunTask.h"
#include "ViewerTestSupport.h"
#include "ViewerX11Support.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <QToolBar>
#include <QWindow>

#include <gtest/gtest.h>

using testsupport::waitUntil;
using viewertest::copyItem;
using viewertest::runHelper;

namespace {

class ViewerOnX11 : public viewertest::ViewerWindowOnX11 {};

// The window's _NET_WM_STATE as another client reads it, with no event loop turning here meanwhile
// (runHelper's turns one, timers and all).
QByteArray stateNow(const QString& id) {
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_WM_STATE")});
    EXPECT_TRUE(xprop.waitForFinished(10000));
    return xprop.readAllStandardOutput();
}

TEST_F(ViewerOnX11, CopiedMarkdownReachesOtherProcesses) {
    const QString text = QStringLiteral("# Résumé\n\n- first ✓\n- second\n");
    VTViewerWindow::launch(ViewerType::markdown(text));
    QMainWindow* window = VTViewerWindow::currentWindow();
    ASSERT_TRUE(waitUntil([&] { return window->isActiveWindow(); })) << "the viewer becomes the active window";
    copyItem(window)->trigger();
    const QByteArray read = runHelper("xclip", {"-selection", "clipboard", "-o"});
    EXPECT_EQ(QString::fromUtf8(read), text);
    const QByteArray targets = runHelper("xclip", {"-selection", "clipboard", "-o", "-t", "TARGETS"});
    EXPECT_FALSE(targets.contains("text/html"));
}

TEST_F(ViewerOnX11, CopiedImageReachesOtherProcessesAsPng) {
    const QImage picture = viewertest::samplePicture(120, 80);
    VTViewerWindow::launch(ViewerType::image(viewertest::base64Of(picture)));
    QMainWindow* window = VTViewerWindow::currentWindow();
    ASSERT_TRUE(waitUntil([&] {
        auto* renderer = window->findChild<ImageRenderer*>();
        return renderer && renderer->renderStatus() == ImageRenderer::RenderStatus::success;
    }));
    copyItem(window)->trigger();
    const QByteArray png = runHelper("xclip", {"-selection", "clipboard", "-o", "-t", "image/png"});
    QImage read;
    ASSERT_TRUE(read.loadFromData(png, "PNG"));
    EXPECT_EQ(read.convertToFormat(QImage::Format_ARGB32), picture);
}

TEST_F(ViewerOnX11, OneViewerWindowOnScreenFloatingOnlyAtFirst) {
    VTViewerWindow::launch(ViewerType::markdown(QStringLiteral("first")));
    VTViewerWindow::launch(ViewerType::markdown(QStringLiteral("second")));
    QMainWindow* window = VTViewerWindow::currentWindow();
    ASSERT_TRUE(waitUntil([&] { return window->isActiveWindow(); }));
    const QString id = QString::number(window->winId());
    // Other test processes may share the X server: look at this process's windows only.
    const QStringList search{
        "search", "--all",      "--onlyvisible", "--pid", QString::number(QCoreApplication::applicationPid()),
        "--name", "^VT Viewer$"};
    QByteArray visible;
    EXPECT_TRUE(waitUntil([&] { return (visible = runHelper("xdotool", search, false).trimmed()) == id.toLatin1(); },
                          std::chrono::seconds(3)))
        << visible.toStdString() << " is not " << id.toStdString();

    auto state = [&] { return runHelper("xprop", {"-id", id, "_NET_WM_STATE"}); };
    ASSERT_TRUE(waitUntil([&] { return !state().contains("_NET_WM_STATE_ABOVE"); }, std::chrono::seconds(3)))
        << state().toStdString();
}

TEST_F(ViewerOnX11, StartsAboveOtherWindows) {
    VTViewerWindow::launch(ViewerType::image(viewertest::base64Of(viewertest::samplePicture())));
    QMainWindow* window = VTViewerWindow::currentWindow();
    // The level goes back to normal on a timer a tenth of a second after the launch: until the
    // window manager has shown the first level, events are served but no timer runs, so a loaded
    // machine (or one whose fonts and icon themes make the window take longer to show) cannot let
    // the reset come before the read. The read itself turns no event loop.
    const QString id = QString::number(window->winId());
    QByteArray first;
    QElapsedTimer waited;
    waited.start();
    while (!first.contains("_NET_WM_STATE_ABOVE") && waited.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::X11ExcludeTimers);
        if (window->windowHandle() && window->windowHandle()->isExposed())
            first = stateNow(id);
        else
            QThread::msleep(2);
    }
    EXPECT_TRUE(first.contains("_NET_WM_STATE_ABOVE")) << first.toStdString();
    // And it does go back, once timers run again.
    EXPECT_TRUE(waitUntil(
        [&] {
            return !runHelper("xprop", {"-id", id, "_NET_WM_STATE"}).contains("_NET_WM_STATE_ABOVE");
        },
        std::chrono::seconds(10)));
}

} // namespace
