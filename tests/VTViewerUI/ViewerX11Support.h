#pragma once

// The viewer window on the real X server, driven and read back by other programs.
#include "TestKeyring.h"
#include "VTViewerUI/VTViewerWindow.h"

#include "RunTask.h"

#include <QAction>
#include <QGuiApplication>
#include <QProcess>
#include <QToolBar>

#include <gtest/gtest.h>

#include <chrono>

namespace viewertest {

// Runs a helper program while this process keeps its event loop turning, so that it can answer
// the clipboard requests the helper makes.
inline QByteArray runHelper(const QString& program, const QStringList& args, bool mustSucceed = true) {
    QProcess process;
    process.start(program, args);
    EXPECT_TRUE(process.waitForStarted()) << program.toStdString();
    EXPECT_TRUE(
        testsupport::waitUntil([&] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(10)))
        << program.toStdString();
    if (mustSucceed) {
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    }
    return process.readAllStandardOutput();
}

inline QAction* copyItem(QMainWindow* window) {
    for (QAction* action : window->findChild<QToolBar*>(VTViewerWindow::toolbarIdentifier)->actions()) {
        if (action->objectName() == ToolbarItemIdentifier::copy)
            return action;
    }
    return nullptr;
}

// Skips without an X server; closes the viewer after each test.
class ViewerWindowOnX11 : public testing::Test {
protected:
    void SetUp() override { VANTIRO_REQUIRE_X11(); }
    void TearDown() override {
        VTViewerWindow::closeViewer();
        testsupport::waitUntil([] { return VTViewerWindow::currentWindow() == nullptr; });
    }
};

} // namespace viewertest
