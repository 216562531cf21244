// Flashcard and quiz pages, their confetti and their copy paths, offscreen.
#include "VTViewerCore/VTNotifications.h"
#include "VTViewerUI/ConfettiView.h"
#include "VTViewerUI/CopyNotificationOverlay.h"
#include "VTViewerUI/FlashcardRenderer.h"
#include "VTViewerUI/QuizRenderer.h"
#include "VTViewerUI/StudyPageParts.h"
#include "VTViewerUI/VTViewerContainer.h"
#include "VTViewerUI/VTViewerController.h"
#include "VTViewerUI/ViewerStyle.h"

#include "FakePasteboard.h"
#include "RunTask.h"
#include "ViewerTestSupport.h"
#include "ViewerWaits.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVariantAnimation>

#include <gtest/gtest.h>

using testsupport::waitUntil;
using viewertest::NotificationRecorder;
namespace Colors = ViewerStyle::Colors;

namespace {

FlashcardSet cards(int n, const QString& topic = QStringLiteral("Deck")) {
    QList<Flashcard> list;
    for (int i = 0; i < n; ++i)
        list.append(Flashcard(QStringLiteral("Front %1").arg(i), QStringLiteral("Back %1").arg(i)));
    return FlashcardSet(topic, list);
}

QuizQuestion question(const QString& text, QMap<QString, QString> options, const QString& correct,
                      QMap<QString, QuizFeedback> feedback = {}) {
    return QuizQuestion(text, std::move(options), correct, std::move(feedback));
}

QuizQuestion simpleQuestion(int i) {
    return question(QStringLiteral("Question %1?").arg(i), {{"A", "yes"}, {"B", "no"}}, QStringLiteral("A"));
}

Quiz quizOf(int n) {
    QList<QuizQuestion> list;
    for (int i = 0; i < n; ++i)
        list.append(simpleQuestion(i));
    return Quiz(QStringLiteral("Quiz"), list);
}

QuizFeedback fb(FeedbackStatus status, const char* message, const char* explanation) {
    return QuizFeedback(status, QString::fromUtf8(message), QString::fromUtf8(explanation));
}

class StudyPages : public testing::Test {
protected:
    void SetUp() override {
        Pasteboard::setGeneral(&pasteboard);
        VTViewerController::shared();
    }
    void TearDown() override { Pasteboard::setGeneral(nullptr); }
    FakePasteboard pasteboard;
};

template <typename Page> std::unique_ptr<Page> shown(Page* page, QSize size) {
    page->resize(size);
    page->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(page));
    return std::unique_ptr<Page>(page);
}

} // namespace

// ---- flashcards ----

TEST(FlashcardLogic, ProgressAndGradientColours) {
    const struct {
        int count;
        std::vector<const char*> hexes;
    } cases[] = {
        {1, {"#1e293b"}},
        {2, {"#1e293b", "#94a3b8"}},
        {10,
         {"#1e293b", "#1e293b", "#334155", "#334155", "#475569", "#475569", "#64748b", "#64748b", "#94a3b8",
          "#94a3b8"}},
        {16,
         {"#1e293b", "#1e293b", "#1e293b", "#334155", "#334155", "#334155", "#475569", "#475569", "#475569", "#64748b",
          "#64748b", "#64748b", "#94a3b8", "#94a3b8", "#94a3b8", "#94a3b8"}},
    };
    for (const auto& c : cases)
        for (int i = 0; i < c.count; ++i)
            EXPECT_EQ(FlashcardRenderer::backgroundColorHex(i, c.count), QString::fromLatin1(c.hexes[i]))
                << c.count << " cards, card " << i;
    EXPECT_DOUBLE_EQ(FlashcardRenderer::progress(0, 1), 0.0);
    EXPECT_DOUBLE_EQ(FlashcardRenderer::progress(1, 2), 1.0);
    EXPECT_DOUBLE_EQ(FlashcardRenderer::progress(3, 10), 3.0 / 9);
    EXPECT_EQ(FlashcardRenderer::backgroundColorHex(0, 0), QStringLiteral("#1e293b"));
}

TEST(FlashcardLogic, MarkdownText) {
    const FlashcardSet capitals(QStringLiteral("Capitals"),
                                {Flashcard(QStringLiteral("France"), QStringLiteral("Paris")),
                                 Flashcard(QStringLiteral("Japan"), QStringLiteral("Tokyo"))});
    EXPECT_EQ(FlashcardRenderer::markdownText(capitals),
              QStringLiteral("# Capitals - Flashcards\n\nFrance\nParis\n\nJapan\nTokyo"));
    EXPECT_EQ(FlashcardRenderer::markdownText(FlashcardSet(QStringLiteral("Empty"), {})),
              QStringLiteral("# Empty - Flashcards\n\n"));
    const FlashcardSet marked(QStringLiteral("*Md*"),
                              {Flashcard(QStringLiteral("a\nb"), QStringLiteral("**c** <img src=x>"))});
    EXPECT_EQ(FlashcardRenderer::markdownText(marked),
              QStringLiteral("# *Md* - Flashcards\n\na\nb\n**c** <img src=x>"));
}

TEST_F(StudyPages, FlashcardDotsCardsAndButtons) {
    const struct {
        int count;
        int index;
        int dots;
        bool ellipsis;
        QList<int> depths;
    } cases[] = {
        {1, 0, 1, false, {0}},         {2, 0, 2, false, {1, 0}},   {2, 1, 2, false, {0}},
        {10, 0, 10, false, {2, 1, 0}}, {10, 8, 10, false, {1, 0}}, {16, 15, 15, true, {0}},
    };
    for (const auto& c : cases) {
        FlashcardRenderer page(cards(c.count));
        for (int i = 0; i < c.index; ++i)
            page.showNextCard();
        ASSERT_EQ(page.currentIndex(), c.index);
        EXPECT_EQ(page.dots()->dotCount(), c.dots) << c.count;
        EXPECT_EQ(page.dots()->showsEllipsis(), c.ellipsis) << c.count;
        EXPECT_EQ(page.backgroundDepths(), c.depths) << c.count << "/" << c.index;
        for (int i = 0; i < c.dots; ++i)
            EXPECT_EQ(page.dots()->dotColor(i), ViewerStyle::withOpacity(Colors::white, i == c.index ? 1.0 : 0.3));
        EXPECT_EQ(page.previousButton()->isVisibleTo(&page), c.index > 0);
        EXPECT_EQ(page.nextButton()->isVisibleTo(&page), c.index < c.count - 1);
    }
}

TEST_F(StudyPages, FlashcardPageFitsItsArea) {
    auto page = shown(new FlashcardRenderer(cards(3, QStringLiteral("A one-line topic"))), QSize(700, 450));
    const QRect area = page->rect();
    for (QWidget* w : std::initializer_list<QWidget*>{page->findChild<QLabel*>(QStringLiteral("FlashcardTopic")),
                                                      page->cardView(), page->dots(), page->nextButton()}) {
        const QRect r(w->mapTo(page.get(), QPoint(0, 0)), w->size());
        EXPECT_TRUE(area.contains(r)) << w->metaObject()->className();
    }
    EXPECT_GE(page->cardView()->cardRect().height(), 240);
    EXPECT_GE(page->dots()->mapTo(page.get(), QPoint(0, 0)).y(),
              page->cardView()->mapTo(page.get(), QPoint(0, 0)).y() + 240);
    viewertest::saveScreenshot(page.get(), QStringLiteral("flashcards-offscreen-front"));
}

TEST_F(StudyPages, CardTextsArePlainAndClippedToTheCard) {
    const QString markup = QStringLiteral("<b>bold</b> <img src=\"/etc/hostname\">");
    auto page =
        shown(new FlashcardRenderer(FlashcardSet(markup, {Flashcard(markup, QString(3000, u'x'))})), QSize(700, 450));
    auto* topic = page->findChild<QLabel*>(QStringLiteral("FlashcardTopic"));
    EXPECT_EQ(topic->textFormat(), Qt::PlainText);
    EXPECT_EQ(topic->text(), markup);
    EXPECT_EQ(page->cardView()->front(), markup);
    page->flipCard();
    ASSERT_TRUE(waitUntil([&] { return page->cardView()->turn()->state() == QAbstractAnimation::Stopped; }));
    // Nothing of the long back is painted outside the card.
    const QImage shot = page->cardView()->grab().toImage();
    const QRectF card = page->cardView()->cardRect().adjusted(-12, -12, 12, 12);
    int outside = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (!card.contains(x, y) && qGray(shot.pixel(x, y)) > 200)
                ++outside;
    EXPECT_EQ(outside, 0);
}

TEST_F(StudyPages, NextWhileTheBackShowsTurnsTheCardFirst) {
    auto page = shown(new FlashcardRenderer(cards(3)), QSize(700, 450));
    page->flipCard();
    EXPECT_TRUE(page->flipped());
    // The turn to the back ends.
    ASSERT_TRUE(waitUntil([&] {
        const auto* turn = page->cardView()->findChild<QVariantAnimation*>();
        return !page->cardView()->showingFront() && turn && turn->state() == QAbstractAnimation::Stopped;
    }));
    QElapsedTimer sinceNext;
    sinceNext.start();
    page->nextButton()->click();
    EXPECT_TRUE(page->isChangingCard());
    EXPECT_FALSE(page->nextButton()->isEnabled());
    EXPECT_FALSE(page->previousButton()->isEnabled());
    QTest::mouseClick(page->cardView(), Qt::LeftButton); // ignored during the change
    EXPECT_TRUE(page->flipped());
    EXPECT_EQ(page->currentIndex(), 0);
    // The card turns to its front before it changes.
    ASSERT_TRUE(waitUntil([&] { return page->currentIndex() == 1; }, std::chrono::seconds(10)));
    EXPECT_GE(sinceNext.elapsed(), FlashcardRenderer::cardChangeMs * 95 / 100); // a coarse timer may fire 5% early
    EXPECT_FALSE(page->flipped());
    EXPECT_FALSE(page->isChangingCard());
    EXPECT_TRUE(page->nextButton()->isEnabled());
    EXPECT_TRUE(page->cardView()->showingFront());
    EXPECT_EQ(page->cardView()->front(), QStringLiteral("Front 1"));
    // Front up, the next button changes cards at once.
    page->nextButton()->click();
    EXPECT_EQ(page->currentIndex(), 2);
}

TEST_F(StudyPages, TheLastCardCelebratesOncePerBurst) {
    auto page = shown(new FlashcardRenderer(cards(2)), QSize(700, 450));
    page->nextButton()->click();
    EXPECT_FALSE(page->showConfetti()); // arriving does not celebrate
    page->flipCard();
    ASSERT_TRUE(page->showConfetti());
    QPointer<ConfettiView> first = page->confetti();
    page->flipCard();
    page->flipCard();
    EXPECT_EQ(page->confetti(), first.data()); // still the one burst
    ASSERT_TRUE(waitUntil([&] { return first.isNull(); }, std::chrono::seconds(15)));
    EXPECT_FALSE(page->showConfetti());
    page->flipCard(); // to its front
    page->flipCard(); // to its back again: a new burst
    ASSERT_TRUE(page->showConfetti());
    EXPECT_NE(page->confetti(), nullptr);
}

TEST_F(StudyPages, ToolbarCopyWritesOnceAndShowsTheToast) {
    auto page = shown(new FlashcardRenderer(cards(2)), QSize(700, 450));
    NotificationRecorder copied(VTNotifications::contentCopied);
    const int before = pasteboard.changeCount();
    VTNotificationCenter::defaultCenter().post(VTNotifications::contentExportRequest);
    EXPECT_EQ(pasteboard.string(), page->markdownText());
    EXPECT_EQ(copied.count(), 1);
    EXPECT_EQ(pasteboard.changeCount() - before, 2); // one clear and one write: a single copy
    EXPECT_TRUE(page->showingCopiedNotification());
    EXPECT_EQ(page->notificationMessage(), FlashcardRenderer::copiedMessage);

    page->copyButton()->click();
    EXPECT_EQ(page->notificationMessage(), QStringLiteral("Flashcards copied"));
    EXPECT_EQ(copied.count(), 2);
}

TEST_F(StudyPages, ConfirmationFromAnotherSenderAndFailedCopies) {
    FlashcardRenderer flashcards(cards(1));
    QuizRenderer quiz(quizOf(1));
    VTNotificationCenter::defaultCenter().post(VTNotifications::contentCopied);
    for (const QString& message : {flashcards.notificationMessage(), quiz.notificationMessage()})
        EXPECT_EQ(message, QStringLiteral("Content copied to clipboard"));

    FlashcardRenderer fresh(cards(1));
    QuizRenderer freshQuiz(quizOf(1));
    viewertest::DiscardingPasteboard losing;
    Pasteboard::setGeneral(&losing);
    fresh.copyFlashcards();
    freshQuiz.copyResults();
    VTNotificationCenter::defaultCenter().post(VTNotifications::contentExportRequest);
    EXPECT_FALSE(fresh.showingCopiedNotification());
    EXPECT_FALSE(freshQuiz.showingCopiedNotification());
    Pasteboard::setGeneral(&pasteboard);
}

TEST_F(StudyPages, EmptySet) {
    FlashcardRenderer page(FlashcardSet(QStringLiteral("None"), {}));
    EXPECT_NE(page.findChild<QLabel*>(QStringLiteral("FlashcardEmptyText")), nullptr);
    EXPECT_EQ(page.cardView(), nullptr);
    EXPECT_EQ(page.backgroundColorHex(), QStringLiteral("#1e293b"));
    page.flipCard();
    EXPECT_FALSE(page.showConfetti());
    page.copyFlashcards();
    EXPECT_EQ(pasteboard.string(), QStringLiteral("# None - Flashcards\n\n"));
}

// ---- confetti ----

TEST(Confetti, ColoursShapesSizesAndRanges) {
    QWidget host;
    host.resize(700, 450);
    ConfettiView view(100, ConfettiView::Draws::atCreation, &host, 42);
    ASSERT_EQ(view.pieces().size(), 100);
    const QList<QColor>& colors = ConfettiView::colors();
    EXPECT_EQ(view.pieces()[0].color, Colors::red);
    EXPECT_EQ(view.pieces()[0].shape, 0);
    EXPECT_EQ(view.pieces()[1].color, Colors::blue);
    EXPECT_EQ(view.pieces()[1].shape, 1);
    EXPECT_EQ(view.pieces()[2].color, Colors::green);
    EXPECT_EQ(view.pieces()[3].color, Colors::yellow);
    EXPECT_EQ(view.pieces()[3].shape, 3);
    EXPECT_EQ(view.pieces()[7].color, Colors::red);
    EXPECT_EQ(view.pieces()[7].shape, 3);
    EXPECT_EQ(view.pieces()[99].color, Colors::blue);
    EXPECT_EQ(view.pieces()[99].shape, 3);
    QMap<QRgb, int> colorCount;
    for (const ConfettiPiece& p : view.pieces()) {
        ++colorCount[p.color.rgb()];
        EXPECT_GE(p.size.width(), 5);
        EXPECT_LE(p.size.width(), 10);
        EXPECT_GE(p.size.height(), 5);
        EXPECT_LE(p.size.height(), 10);
        EXPECT_GE(p.initialPosition.x(), 0.25 * 700);
        EXPECT_LE(p.initialPosition.x(), 0.75 * 700);
        EXPECT_GE(p.initialPosition.y(), -50);
        EXPECT_LE(p.initialPosition.y(), 100);
        EXPECT_GE(p.destinationOffset.x(), -100);
        EXPECT_LE(p.destinationOffset.x(), 100);
        EXPECT_DOUBLE_EQ(p.destinationOffset.y(), 450 + 50);
        EXPECT_GE(std::abs(p.rotationAmount), 180);
        EXPECT_LE(std::abs(p.rotationAmount), 540);
        EXPECT_GE(p.duration, 1.5);
        EXPECT_LE(p.duration, 3.0);
        EXPECT_GE(p.delay, 0);
        EXPECT_LE(p.delay, 0.5);
        EXPECT_GE(p.fadeDelay, 1.2);
        EXPECT_LE(p.fadeDelay, 2.4);
        // Invisible again by 3.0 s; at the end of the fall 50 points below the bottom.
        EXPECT_DOUBLE_EQ(p.stateAt(3.0).opacity, 0.0);
        EXPECT_DOUBLE_EQ(p.stateAt(ConfettiView::runSeconds).position.y(), 500);
        EXPECT_DOUBLE_EQ(p.stateAt(0).opacity, 0.0);
    }
    EXPECT_EQ(colorCount.value(Colors::red.rgb()), 15);
    EXPECT_EQ(colorCount.value(Colors::blue.rgb()), 15);
    for (int i = 2; i < 7; ++i)
        EXPECT_EQ(colorCount.value(colors[i].rgb()), 14);
    std::vector<bool> negative;
    for (const ConfettiPiece& p : view.pieces())
        negative.push_back(p.rotationAmount < 0);
    EXPECT_TRUE(std::count(negative.begin(), negative.end(), true) > 20 &&
                std::count(negative.begin(), negative.end(), false) > 20);

    // The same seed gives the same burst; shapes' drawn frames.
    ConfettiView again(100, ConfettiView::Draws::atCreation, &host, 42);
    EXPECT_EQ(again.pieces()[10].initialPosition, view.pieces()[10].initialPosition);
    ConfettiPiece circle;
    circle.shape = 0;
    circle.size = QSizeF(6, 9);
    EXPECT_EQ(circle.shapeFrame(), QRectF(-3, -3, 6, 6));
    ConfettiPiece strip;
    strip.shape = 3;
    strip.size = QSizeF(9, 7);
    EXPECT_EQ(strip.shapeFrame().size(), QSizeF(8, 4));
    EXPECT_EQ(confettiTriangle(QRectF(0, 0, 10, 6)), QPolygonF({QPointF(5, 0), QPointF(0, 6), QPointF(10, 6)}));
}

TEST(Confetti, QuizDrawsMotionWhenItComesOnScreen) {
    QWidget host;
    host.resize(700, 650);
    auto* view = new ConfettiView(8, ConfettiView::Draws::quizTiming, &host, 7);
    EXPECT_DOUBLE_EQ(view->pieces()[0].duration, 0.0); // not drawn yet
    const QPointF start = view->pieces()[0].initialPosition;
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    EXPECT_GE(view->pieces()[0].duration, 1.5);
    EXPECT_GE(view->pieces()[0].size.width(), 5);
    EXPECT_EQ(view->pieces()[0].initialPosition, start);
    const QSizeF before = view->pieces()[0].size;
    view->resize(600, 600); // laid out again: new frame sizes
    QCoreApplication::processEvents();
    EXPECT_NE(view->pieces()[0].size, before);
}

TEST_F(StudyPages, ClicksPassThroughTheConfettiAndItGoesAway) {
    QWidget host;
    host.resize(400, 300);
    auto* button = new QPushButton(QStringLiteral("under"), &host);
    button->setGeometry(150, 130, 100, 40);
    ConfettiHost confetti(&host, ConfettiView::Draws::atCreation);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    confetti.celebrate(1);
    ASSERT_TRUE(confetti.showConfetti());
    QSignalSpy clicks(button, &QPushButton::clicked);
    EXPECT_EQ(host.childAt(200, 150), button);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 1);
    ASSERT_TRUE(waitUntil([&] { return !confetti.showConfetti(); }, std::chrono::seconds(15)));
    EXPECT_EQ(host.findChild<ConfettiView*>(), nullptr);
    // Nothing repaints once it is gone.
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            paints += e->type() == QEvent::Paint;
            return false;
        }
    } counter;
    // The repaint that the removal itself asked for is done first: a busy machine may not have
    // got to it yet, and it is not the confetti drawing on.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    host.installEventFilter(&counter);
    // Its drawing was driven by an animation: any still running would have asked for a repaint
    // in these frames.
    ASSERT_TRUE(viewertest::animationFramesPass(10));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.paints, 0);
}

// ---- quiz ----

TEST(QuizLogic, JudgingUsesExactCanonicalKeys) {
    const struct {
        const char* key;
        const char* correct;
        bool match;
    } cases[] = {
        {"A", "A", true}, {"a", "A", false}, {" A", "A", false}, {"\u00e9", "e\u0301", true}, {"10", "2", false}};
    for (const auto& c : cases)
        EXPECT_EQ(quizKeysMatch(QString::fromUtf8(c.key), QString::fromUtf8(c.correct)), c.match) << c.key;
    for (const auto& c : cases) {
        QuizRenderer page(Quiz(QStringLiteral("Q"), {question(QStringLiteral("?"), {{QString::fromUtf8(c.key), "x"}},
                                                              QString::fromUtf8(c.correct))}));
        page.selectOption(QString::fromUtf8(c.key));
        ASSERT_EQ(page.answers().size(), 1);
        EXPECT_EQ(page.answers()[0].isCorrect, c.match) << c.key;
    }
    const QuizQuestion q = question(QStringLiteral("?"), {{"B", ""}, {"a", ""}, {"A", ""}, {"10", ""}, {"2", ""}}, "A");
    EXPECT_EQ(sortedOptionKeys(q), QStringList({"10", "2", "A", "B", "a"}));
}

TEST(QuizLogic, NavigationStateDotsAndGradient) {
    QuizRenderer page(quizOf(5));
    EXPECT_FALSE(page.canGoNext());
    EXPECT_FALSE(page.isLastQuestion());
    EXPECT_EQ(page.dotColor(0), Colors::white);
    EXPECT_EQ(page.dotColor(1), ViewerStyle::withOpacity(Colors::white, 0.3));
    page.selectOption(QStringLiteral("A"));
    EXPECT_TRUE(page.canGoNext());
    EXPECT_EQ(page.dotColor(0), Colors::green);
    const char* hexes[] = {"#1e293b", "#334155", "#475569", "#64748b", "#94a3b8"};
    for (int i = 1; i < 5; ++i) {
        page.nextQuestion();
        EXPECT_FALSE(page.canGoNext());
        EXPECT_EQ(page.backgroundColorHex(), QString::fromLatin1(hexes[i == 1 ? 1 : i])) << i;
        page.selectOption(QStringLiteral("B"));
        EXPECT_EQ(page.dotColor(i), Colors::red);
    }
    EXPECT_TRUE(page.isLastQuestion());
    EXPECT_FALSE(page.canGoNext());
    QuizRenderer one(quizOf(1));
    one.selectOption(QStringLiteral("A"));
    EXPECT_TRUE(one.isLastQuestion());
    EXPECT_FALSE(one.canGoNext());
    EXPECT_EQ(one.backgroundColorHex(), QStringLiteral("#1e293b"));
    EXPECT_EQ(QuizRenderer(Quiz(QStringLiteral("none"), {})).backgroundColorHex(), QStringLiteral("#1e293b"));
}

TEST(QuizLogic, SixtyFivePercentCelebrates) {
    for (int right : {13, 12}) {
        QWidget host;
        auto* page = new QuizRenderer(quizOf(20), &host);
        host.resize(700, 650);
        page->resize(700, 650);
        host.show();
        for (int i = 0; i < 20; ++i) {
            page->selectOption(i < right ? QStringLiteral("A") : QStringLiteral("B"));
            if (i < 19)
                page->nextQuestion();
        }
        EXPECT_EQ(page->dots()->dotCount(), 15);
        EXPECT_TRUE(page->dots()->showsEllipsis());
        page->finishQuiz();
        EXPECT_TRUE(page->isQuizCompleted());
        EXPECT_EQ(page->scoreBadge()->text(), QStringLiteral("Score: %1/20").arg(right));
        EXPECT_EQ(page->showConfetti(), right == 13) << right;
    }
}

TEST(QuizLogic, ButtonStyleTable) {
    using namespace ViewerStyle;
    const struct {
        bool feedback, selected, correct;
        QColor fill, stroke;
    } cases[] = {
        {false, true, true, withOpacity(Colors::white, 0.15), withOpacity(Colors::white, 0.30)},
        {false, true, false, withOpacity(Colors::white, 0.15), withOpacity(Colors::white, 0.30)},
        {false, false, true, withOpacity(Colors::white, 0.05), withOpacity(Colors::white, 0.10)},
        {true, true, true, withOpacity(Colors::green, 0.20), Colors::green},
        {true, true, false, withOpacity(Colors::red, 0.20), Colors::red},
        {true, false, true, withOpacity(Colors::green, 0.10), withOpacity(Colors::green, 0.70)},
        {true, false, false, withOpacity(Colors::white, 0.05), withOpacity(Colors::white, 0.10)},
    };
    for (const auto& c : cases) {
        const QuizButtonStyle style{c.selected, c.correct, c.feedback};
        EXPECT_EQ(style.fillColor(), c.fill) << c.feedback << c.selected << c.correct;
        EXPECT_EQ(style.strokeColor(), c.stroke) << c.feedback << c.selected << c.correct;
    }
    EXPECT_EQ((QuizButtonStyle{false, std::nullopt, true}).fillColor(), withOpacity(Colors::white, 0.05));
}

TEST(QuizLogic, FeedbackPlacement) {
    const QuizQuestion q = question(QStringLiteral("Pick"), {{"C", "c"}, {"B", "b"}, {"A", "a"}}, QStringLiteral("B"),
                                    {{"A", fb(FeedbackStatus::incorrect, "No", "A is wrong")},
                                     {"B", fb(FeedbackStatus::incorrect, "Yes", "B is right")}});
    QuizQuestionView card(nullptr);
    card.setContent(q, QStringLiteral("A"), true, {});
    ASSERT_EQ(card.optionButtons().size(), 3);
    EXPECT_EQ(card.optionButtons()[0]->key(), QStringLiteral("A")); // A, B, C
    EXPECT_EQ(card.optionButtons()[2]->key(), QStringLiteral("C"));
    EXPECT_EQ(card.optionButtons()[0]->icon()->symbol(), SymbolIcon::Symbol::xmarkCircleFill);
    EXPECT_EQ(card.optionButtons()[1]->icon()->symbol(), SymbolIcon::Symbol::checkmarkCircleFill);
    EXPECT_EQ(card.optionButtons()[2]->icon(), nullptr);
    for (QuizOptionButton* b : card.optionButtons())
        EXPECT_FALSE(b->isEnabled());
    ASSERT_NE(card.feedbackFor("A"), nullptr);
    EXPECT_FALSE(card.feedbackFor("A")->isCorrect());
    ASSERT_NE(card.feedbackFor("B"), nullptr);
    EXPECT_TRUE(card.feedbackFor("B")->isCorrect()); // whatever its status says
    EXPECT_EQ(card.feedbackFor("C"), nullptr);

    card.setContent(q, QStringLiteral("B"), true, {});
    EXPECT_EQ(card.feedbackFor("A"), nullptr);
    EXPECT_FALSE(card.feedbackFor("B")->isCorrect()); // the chosen entry's own status
    card.setContent(q, std::nullopt, false, {});
    EXPECT_EQ(card.feedbackFor("B"), nullptr);
    EXPECT_TRUE(card.optionButtons()[0]->isEnabled());
    EXPECT_EQ(card.optionButtons()[0]->icon(), nullptr);
    EXPECT_EQ(card.questionLabel()->textFormat(), Qt::PlainText);
}

TEST(QuizLogic, AnswersLockAndLookingBackKeepsThem) {
    QuizRenderer page(quizOf(2));
    page.questionView()->optionButtons()[1]->click(); // B: wrong
    EXPECT_TRUE(page.showFeedback());
    page.selectOption(QStringLiteral("A")); // locked: ignored
    page.questionView()->optionButtons()[0]->click();
    ASSERT_EQ(page.answers().size(), 1);
    EXPECT_EQ(page.answers()[0].selectedOption, QStringLiteral("B"));
    page.nextQuestion();
    EXPECT_FALSE(page.showFeedback());
    page.selectOption(QStringLiteral("A"));
    page.finishQuiz();
    page.previousQuestion();
    EXPECT_EQ(page.selectedOption(), QStringLiteral("B"));
    EXPECT_TRUE(page.showFeedback());
    EXPECT_FALSE(page.questionView()->optionButtons()[0]->isEnabled());
    EXPECT_TRUE(page.scoreBadge()->isVisibleTo(&page));
    EXPECT_EQ(page.scoreBadge()->text(), QStringLiteral("Score: 1/2"));
}

TEST(QuizLogic, ResultsMarkdown) {
    const QuizQuestion q = question(QStringLiteral("Pick one"), {{"B", "Beta"}, {"A", "Alpha"}}, QStringLiteral("B"),
                                    {{"A", fb(FeedbackStatus::incorrect, "No", "Alpha is wrong.")},
                                     {"B", fb(FeedbackStatus::correct, "Yes", "Beta is right.")}});
    const Quiz quiz(QStringLiteral("Greek"), {q});
    const QString head = QStringLiteral("# Greek - Quiz Results\n\n");
    EXPECT_EQ(QuizRenderer::resultsMarkdown(quiz, {{q.id(), "A", false}}),
              head + QStringLiteral("**Score: 0/1**\n\n## Question 1\nPick one\n\n"
                                    "❌ **A. Alpha** _(Your answer - Incorrect)_\n✅ B. Beta _(Correct answer)_\n\n"
                                    "**Why your answer was incorrect:** Alpha is wrong.\n\n"
                                    "**Correct explanation:** Beta is right.\n\n---\n\n"));
    EXPECT_EQ(
        QuizRenderer::resultsMarkdown(quiz, {{q.id(), "B", true}}),
        head + QStringLiteral("**Score: 1/1**\n\n## Question 1\nPick one\n\n   A. Alpha\n"
                              "✅ **B. Beta** _(Your answer - Correct)_\n\n**Explanation:** Beta is right.\n\n---\n\n"));
    EXPECT_EQ(QuizRenderer::resultsMarkdown(quiz, {}),
              head + QStringLiteral("**Score: 0/1**\n\n## Question 1\nPick one\n\n   A. Alpha\n"
                                    "✅ B. Beta _(Correct answer)_\n\n**Not answered**\n\n---\n\n"));
    const QuizQuestion bare = question(QStringLiteral("Bare"), {{"A", "x"}}, QStringLiteral("A"));
    EXPECT_EQ(QuizRenderer::resultsMarkdown(Quiz(QStringLiteral("T"), {bare}), {{bare.id(), "A", true}}),
              QStringLiteral("# T - Quiz Results\n\n**Score: 1/1**\n\n## Question 1\nBare\n\n"
                             "✅ **A. x** _(Your answer - Correct)_\n\n---\n\n"));
    EXPECT_EQ(QuizRenderer::resultsMarkdown(Quiz(QStringLiteral("Empty"), {}), {}),
              QStringLiteral("# Empty - Quiz Results\n\n**Score: 0/0**\n\n"));
    const Quiz ten = quizOf(10);
    EXPECT_TRUE(QuizRenderer::resultsMarkdown(ten, {}).contains(QStringLiteral("\n## Question 10\nQuestion 9?\n")));
}

TEST_F(StudyPages, QuizCopyPaths) {
    QuizRenderer page(quizOf(2));
    page.selectOption(QStringLiteral("A"));
    page.copyButton()->click();
    EXPECT_EQ(pasteboard.string(), page.resultsMarkdown());
    EXPECT_EQ(page.notificationMessage(), QStringLiteral("Quiz results copied"));
    NotificationRecorder copied(VTNotifications::contentCopied);
    VTNotificationCenter::defaultCenter().post(VTNotifications::contentExportRequest);
    EXPECT_EQ(copied.count(), 1);
    EXPECT_TRUE(page.showingCopiedNotification());
}

TEST_F(StudyPages, ContainerCreatesTheStudyPages) {
    VTViewerContainer flashcards(ContentType::flashcards(cards(2)));
    EXPECT_NE(qobject_cast<FlashcardRenderer*>(flashcards.renderer()), nullptr);
    VTViewerContainer quiz(ContentType::quiz(quizOf(2)));
    EXPECT_NE(qobject_cast<QuizRenderer*>(quiz.renderer()), nullptr);
    VTViewerContainer unknown(ContentType::unknown());
    EXPECT_EQ(qobject_cast<QLabel*>(unknown.renderer())->text(), VTViewerContainer::unsupportedText);
}
