// The windows a new user sees, built as the program builds them, on the test X server: the settings
// window with each pane, the dashboard, the text-mode window, the viewer with flashcards and a quiz.
#pragma once

#include "../settings/SettingsTestSupport.h"
#include "TestPaths.h"

#include "settings/SettingsView.h"
#include "shell/DockViewContent.h"
#include "textmode/TextModeWindow.h"

#include "VTViewerUI/VTViewerWindow.h"

#include "FakePasteboard.h"

#include <QDir>
#include <QMainWindow>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <QWidget>

namespace lookstest {

using testsupport::waitUntil;

inline QString screenshotPath(const QString& name) {
    QDir().mkpath(testsupport::buildPath(LOOKS_SCREENSHOT_DIR));
    return testsupport::buildPath(LOOKS_SCREENSHOT_DIR "/") + name + QStringLiteral(".png");
}

// What the X server shows of a window, saved for a person to look at.
inline QImage shoot(QWidget* window, const QString& name) {
    QCoreApplication::processEvents();
    const QImage shot = window->screen()->grabWindow(window->winId()).toImage();
    shot.save(screenshotPath(name));
    return shot;
}

inline bool exposed(QWidget* window) {
    return QTest::qWaitForWindowExposed(window) && waitUntil([&] { return window->isVisible(); });
}

struct SettingsRig {
    settingstest::ServiceRig rig;
    std::unique_ptr<SettingsView> window;

    SettingsView& open(SettingOption option) {
        window = std::make_unique<SettingsView>(*rig.service, option, &rig.defaults);
        window->setFixedSize(SettingsView::windowWidth, SettingsView::windowHeight);
        window->show();
        exposed(window.get());
        return *window;
    }
};

struct TextModeRig {
    FakePasteboard pasteboard;
    std::unique_ptr<TextModeWindowController> controller =
        std::make_unique<TextModeWindowController>([](const QString&) {}, [](bool) {}, &pasteboard);

    QWidget* showResult(const QString& query, const QString& answer) {
        controller->show();
        TextModeViewModel& model = controller->textModeViewModel;
        model.setTyped(query);
        model.setState(TextModeViewModel::State::processing, query);
        model.setState(TextModeViewModel::State::result, answer);
        QWidget* window = controller->window();
        exposed(window);
        waitUntil([&] { return window->height() == 300 && controller->hostingView->copyButton()->isVisible(); });
        return window;
    }
};

inline const QString flashcardsJson = QStringLiteral(
    R"({"topic": "Capitals", "flashcards": [{"front": "France", "back": "Paris"}, {"front": "Japan", "back": "Tokyo"}]})");

// A key longer than one letter is among them, as models sometimes write.
inline const QString quizJson = QStringLiteral(R"({"topic": "Solar System", "questions": [
    {"question": "Which planet is closest to the Sun?", "options": {"A": "Venus", "B": "Mercury", "C10": "Mars 🔴"},
     "correct_answer": "B",
     "feedback": {"B": {"status": "correct", "message": "Correct!", "explanation": "Mercury orbits closest."}}}]})");

inline QMainWindow* openViewer(const ViewerType& type) {
    VTViewerWindow::launch(type);
    QMainWindow* window = VTViewerWindow::currentWindow();
    if (window)
        exposed(window);
    return window;
}

} // namespace lookstest
