// The flashcard and quiz pages in the real viewer window on the X server: real clicks and keys
// through XTest (xdotool), the copied text read back by xclip, and screenshots of the screen.
#include "TestPaths.h"
#include "VTViewerUI/ConfettiView.h"
#include "VTViewerUI/FlashcardRenderer.h"
#include "VTViewerUI/QuizRenderer.h"
#include "VTViewerUI/StudyPageParts.h"
#include "VTViewerUI/VTViewerWindow.h"

#include "RunTask.h"
#include "ViewerWaits.h"
#include "ViewerX11Support.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QVariantAnimation>
#include <QWindow>

#include <gtest/gtest.h>

using testsupport::waitUntil;
using viewertest::animationsSettled;
using viewertest::copyItem;
using viewertest::runHelper;

namespace {

// A real click at the centre of a widget, sent through XTest.
void clickOn(QWidget* widget) {
    const QPoint at = widget->mapToGlobal(widget->rect().center());
    runHelper("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
}

void pressKey(const QString& key) {
    runHelper("xdotool", {"key", key});
}

// What the X server shows of the window.
void screenshot(QMainWindow* window, const QString& name) {
    QCoreApplication::processEvents();
    QDir().mkpath(testsupport::buildPath(VIEWER_SCREENSHOT_DIR));
    const QPixmap shot = window->screen()->grabWindow(window->winId());
    EXPECT_TRUE(shot.save(testsupport::buildPath(VIEWER_SCREENSHOT_DIR "/") + name + QStringLiteral(".png")));
}

class StudyPagesOnX11 : public viewertest::ViewerWindowOnX11 {
protected:
    QMainWindow* open(const ViewerType& type) {
        VTViewerWindow::launch(type);
        QMainWindow* window = VTViewerWindow::currentWindow();
        EXPECT_TRUE(waitUntil([&] { return window->isActiveWindow(); }));
        EXPECT_TRUE(waitUntil([&] {
            return window->windowHandle() && window->windowHandle()->isExposed() && animationsSettled(window);
        }));
        return window;
    }
};

TEST_F(StudyPagesOnX11, FlashcardsTurnNavigateCelebrateAndCopy) {
    QMainWindow* window = open(ViewerType::flashcardsData(QStringLiteral(
        R"({"topic": "Capitals", "flashcards": [{"front": "France", "back": "Paris"}, {"front": "Japan", "back": "Tokyo"}]})")));
    auto* page = window->findChild<FlashcardRenderer*>();
    ASSERT_NE(page, nullptr);
    screenshot(window, QStringLiteral("flashcards-front"));

    clickOn(page->cardView());
    ASSERT_TRUE(waitUntil([&] { return page->flipped(); }));
    // Hold the turn part-way for the mid-turn picture.
    QVariantAnimation* turn = page->cardView()->turn();
    turn->pause();
    turn->setCurrentTime(200);
    page->cardView()->repaint();
    screenshot(window, QStringLiteral("flashcards-mid-turn"));
    EXPECT_GT(page->cardView()->rotation(), 20);
    EXPECT_LT(page->cardView()->rotation(), 90);
    turn->resume();
    ASSERT_TRUE(
        waitUntil([&] { return !page->cardView()->showingFront() && turn->state() == QAbstractAnimation::Stopped; }));
    screenshot(window, QStringLiteral("flashcards-back"));

    // "→" while the back shows: turn back, then the next card front up.
    clickOn(page->nextButton());
    EXPECT_TRUE(page->isChangingCard());
    ASSERT_TRUE(waitUntil([&] { return page->currentIndex() == 1 && !page->isChangingCard(); }));
    EXPECT_TRUE(page->cardView()->showingFront());

    // The previous button is a focusable button: Tab to it, Space presses it.
    for (int i = 0; i < 8 && !page->previousButton()->hasFocus(); ++i)
        pressKey("Tab");
    ASSERT_TRUE(page->previousButton()->hasFocus());
    pressKey("space");
    ASSERT_TRUE(waitUntil([&] { return page->currentIndex() == 0; }));
    clickOn(page->nextButton());
    ASSERT_TRUE(waitUntil([&] { return page->currentIndex() == 1; }));

    clickOn(page->cardView());
    ASSERT_TRUE(waitUntil([&] { return page->showConfetti(); }));
    ASSERT_TRUE(waitUntil([&] { return page->confetti()->elapsedSeconds() > 0.8; }));
    screenshot(window, QStringLiteral("flashcards-celebration"));
    // A real click through the confetti still reaches the card.
    clickOn(page->cardView());
    EXPECT_TRUE(waitUntil([&] { return !page->flipped(); }));

    copyItem(window)->trigger();
    EXPECT_EQ(QString::fromUtf8(runHelper("xclip", {"-selection", "clipboard", "-o"})),
              QStringLiteral("# Capitals - Flashcards\n\nFrance\nParis\n\nJapan\nTokyo"));
    EXPECT_EQ(page->notificationMessage(), QStringLiteral("Flashcards copied"));
}

TEST_F(StudyPagesOnX11, QuizAnswerFinishAndCopy) {
    QMainWindow* window = open(ViewerType::quizData(QStringLiteral(R"({"topic": "Solar System", "questions": [
        {"question": "Which planet is closest to the Sun?", "options": {"B": "Mercury", "A": "Venus", "C": "Mars"},
         "correct_answer": "B",
         "feedback": {"A": {"status": "incorrect", "message": "Not quite.", "explanation": "Venus is second."},
                      "B": {"status": "correct", "message": "Correct!", "explanation": "Mercury orbits closest."}}},
        {"question": "Which planet is largest?", "options": {"A": "Jupiter", "B": "Earth"}, "correct_answer": "A",
         "feedback": {"A": {"status": "correct", "message": "Yes!", "explanation": "Jupiter is the largest."}}}]})")));
    auto* page = window->findChild<QuizRenderer*>();
    ASSERT_NE(page, nullptr);
    clickOn(page->questionView()->optionButtons()[0]); // A: wrong
    ASSERT_TRUE(waitUntil([&] { return page->showFeedback(); }));
    ASSERT_TRUE(waitUntil([&] { return animationsSettled(window); }));
    screenshot(window, QStringLiteral("quiz-wrong-answer"));
    clickOn(page->questionView()->optionButtons()[1]); // locked
    // The server hands this process its input in order: once the next click has moved on, the
    // click on the locked row has been handled.
    clickOn(page->nextButton());
    ASSERT_TRUE(waitUntil([&] { return page->currentQuestionIndex() == 1; }));
    ASSERT_EQ(page->answers().size(), 1);
    EXPECT_EQ(page->answers()[0].selectedOption, QStringLiteral("A"));
    // Keyboard: Tab to the first option row and answer it with Space.
    for (int i = 0; i < 8 && !page->questionView()->optionButtons()[0]->hasFocus(); ++i)
        pressKey("Tab");
    ASSERT_TRUE(page->questionView()->optionButtons()[0]->hasFocus());
    pressKey("space");
    ASSERT_TRUE(waitUntil([&] { return page->showFeedback(); }));
    clickOn(page->finishButton());
    ASSERT_TRUE(waitUntil([&] { return page->isQuizCompleted(); }));
    EXPECT_EQ(page->scoreBadge()->text(), QStringLiteral("Score: 1/2"));
    EXPECT_FALSE(page->showConfetti()); // 50 %
    ASSERT_TRUE(waitUntil([&] { return animationsSettled(window); }));
    screenshot(window, QStringLiteral("quiz-finished"));

    copyItem(window)->trigger();
    EXPECT_EQ(
        QString::fromUtf8(runHelper("xclip", {"-selection", "clipboard", "-o"})),
        QStringLiteral("# Solar System - Quiz Results\n\n**Score: 1/2**\n\n"
                       "## Question 1\nWhich planet is closest to the Sun?\n\n"
                       "❌ **A. Venus** _(Your answer - Incorrect)_\n✅ B. Mercury _(Correct answer)_\n   C. Mars\n\n"
                       "**Why your answer was incorrect:** Venus is second.\n\n"
                       "**Correct explanation:** Mercury orbits closest.\n\n---\n\n"
                       "## Question 2\nWhich planet is largest?\n\n"
                       "✅ **A. Jupiter** _(Your answer - Correct)_\n   B. Earth\n\n"
                       "**Explanation:** Jupiter is the largest.\n\n---\n\n"));
    EXPECT_EQ(page->notificationMessage(), QStringLiteral("Quiz results copied"));
}

} // namespace
