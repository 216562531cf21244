#include "VTViewerUI/ImageRenderer.h"
#include "VTViewerUI/VTViewerWindow.h"

#include "RunTask.h"
#include "ViewerTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QProcess>
#include <QToolBar>
#include <QWindow>

#include <gtest/gtest.h>

using testsupport::waitUntil;

namespace {

// Runs a helper program while this process keeps its event loop turning, so that it can answer
// the clipboard requests the helper makes.
QByteArray runHelper(const QString& program, const QStringList& args, bool mustSucceed = true) {
    QProcess process;
    process.start(program, args);
    EXPECT_TRUE(process.waitForStarted()) << program.toStdString();
    EXPECT_TRUE(waitUntil([&] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(10)))
        << program.toStdString();
    if (mustSucceed) {
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    }
    return process.readAllStandardOutput();
}

QAction* copyItem(QMainWindow* window) {
    for (QAction* action : window->findChild<QToolBar*>(VTViewerWindow::toolbarIdentifier)->actions()) {
        if (action->objectName() == ToolbarItemIdentifier::copy)
            return action;
    }
    return nullptr;
}

class ViewerOnX11 : public testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X server";
    }
    void TearDown() override {
        VTViewerWindow::closeViewer();
        waitUntil([] { return VTViewerWindow::currentWindow() == nullptr; });
    }
};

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
    // Read right away: the level goes back to normal a tenth of a second after the launch.
    ASSERT_TRUE(waitUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
    const QByteArray first = runHelper("xprop", {"-id", QString::number(window->winId()), "_NET_WM_STATE"});
    EXPECT_TRUE(first.contains("_NET_WM_STATE_ABOVE")) << first.toStdString();
}

} // namespace
