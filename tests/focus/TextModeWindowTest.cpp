/*
 * Checks the text mode window, first its model alone and then the controller with its view on a
 * fake pasteboard. A setState request is judged against the state at the time of the call and
 * applied on a later turn of the event loop, so the tests let a few turns pass before they read
 * the model. Submitting hands the typed text to the callback and moves the model to processing;
 * the window's height follows the state, and hiding the window brings the model back to ready.
 */
#include "textmode/TextModeWindow.h"

#include "FakePasteboard.h"
#include "RunTask.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using State = TextModeViewModel::State;
using namespace std::chrono_literals;

namespace {

// Serves twice: as the texts a model starts with and as the texts expected afterwards.
struct Texts {
    const char* typed;
    const char* query;
    const char* response;
};

// The model brought into a state with texts, through its own operations.
void prepare(TextModeViewModel& model, State state, const Texts& texts) {
    model.setState(State::ready, {});
    testsupport::afterTurns(3);
    // A result is reached by way of processing, as in use, because that step is the one that
    // stores the query. From ready, neither the query nor the response is filled in.
    if (state != State::ready) {
        model.setState(State::processing, QString::fromUtf8(texts.query));
        testsupport::afterTurns(3);
    }
    if (state == State::result) {
        model.setState(State::result, QString::fromUtf8(texts.response));
        testsupport::afterTurns(3);
    }
    // Set last, because a request that enters processing from ready clears the typed text.
    model.setTyped(QString::fromUtf8(texts.typed));
}

} // namespace

TEST(TextModeViewModel, SetStateIsDecidedAgainstTheCurrentState) {
    // What a request does depends on the state it meets. Processing asked for during processing
    // only replaces the query and keeps "t", while the same request from a result starts afresh
    // and clears both the typed text and the old answer.
    const struct {
        const char* name;
        State from;
        State requested;
        const char* text;
        State to;
        Texts after;
    } cases[] = {
        {"ready to processing", State::ready, State::processing, "ask", State::processing, {"", "ask", ""}},
        {"processing with empty text ignored", State::ready, State::processing, "", State::ready, {"t", "", ""}},
        {"ready again ignored", State::ready, State::ready, "x", State::ready, {"t", "", ""}},
        {"status line replaces the query",
         State::processing,
         State::processing,
         "Searching... web",
         State::processing,
         {"t", "Searching... web", ""}},
        {"empty status ignored", State::processing, State::processing, "", State::processing, {"t", "q", ""}},
        {"answer keeps typed and query",
         State::processing,
         State::result,
         "answer",
         State::result,
         {"t", "q", "answer"}},
        {"second result ignored", State::result, State::result, "other", State::result, {"t", "q", "r"}},
        {"ready clears everything", State::result, State::ready, "", State::ready, {"", "", ""}},
        {"new request from result", State::result, State::processing, "next", State::processing, {"", "next", ""}},
    };
    for (const auto& c : cases) {
        TextModeViewModel model;
        prepare(model, c.from, {"t", "q", "r"});
        model.setState(c.requested, QString::fromUtf8(c.text));
        testsupport::afterTurns(3);
        EXPECT_EQ(model.state, c.to) << c.name;
        EXPECT_EQ(model.typed, QString::fromUtf8(c.after.typed)) << c.name;
        EXPECT_EQ(model.query, QString::fromUtf8(c.after.query)) << c.name;
        EXPECT_EQ(model.response, QString::fromUtf8(c.after.response)) << c.name;
    }
}

TEST(TextModeViewModel, RequestsInOnePassAreComparedWithTheSameOldState) {
    TextModeViewModel model;
    // Both are compared with `ready`, so both are queued and applied in order.
    model.setState(State::processing, QStringLiteral("q"));
    model.setState(State::result, QStringLiteral("a"));
    // Neither request has been applied yet. A caller that reads the model straight after setState
    // still sees the old state.
    EXPECT_EQ(model.state, State::ready);
    testsupport::afterTurns(3);
    EXPECT_EQ(model.state, State::result);
    // The query comes from the first request and the answer from the second, so neither was
    // dropped and they ran in the order they were made.
    EXPECT_EQ(model.query, QStringLiteral("q"));
    EXPECT_EQ(model.response, QStringLiteral("a"));
}

class TextModeControllerTest : public ::testing::Test {
protected:
    FakePasteboard pasteboard;
    QStringList submitted;
    QList<State> stateAtSubmit;
    QList<bool> foreground;
    // Declared last and so destroyed first, while the lists its callbacks append to and the
    // pasteboard it points at still exist.
    std::unique_ptr<TextModeWindowController> controller;

    void SetUp() override {
        controller = std::make_unique<TextModeWindowController>(
            [this](const QString& text) {
                submitted.append(text);
                // Records the state at the moment of the callback, which the test could not find
                // out afterwards. `controller` is still null while it is being constructed, so
                // this must not be called before SetUp has assigned it.
                stateAtSubmit.append(controller->textModeViewModel.state);
            },
            [this](bool value) { foreground.append(value); }, &pasteboard);
    }
    TextModeViewModel& model() { return controller->textModeViewModel; }
    TextModeView& view() { return *controller->hostingView; }
};

TEST_F(TextModeControllerTest, SubmitSendsNonEmptyTextOnceAndNotWhileProcessing) {
    // Nothing has been typed yet, and an empty text is not sent.
    view().submit();
    EXPECT_TRUE(submitted.isEmpty());

    // Blanks are a request, sent unchanged; onSubmit runs before the processing state applies.
    model().setTyped(QStringLiteral("   "));
    view().submit();
    ASSERT_EQ(submitted, QStringList{QStringLiteral("   ")});
    EXPECT_EQ(stateAtSubmit.first(), State::ready);
    testsupport::afterTurns(3);
    EXPECT_EQ(model().state, State::processing);
    EXPECT_EQ(model().query, QStringLiteral("   "));
    EXPECT_TRUE(model().typed.isEmpty());
    // The field is locked while a request runs, but the model can still be given text. The lines
    // below show that submit refuses by itself and does not rely on the field.
    EXPECT_FALSE(view().field()->isEnabled());

    model().setTyped(QStringLiteral("again"));
    view().submit();
    EXPECT_EQ(submitted.size(), 1);

    // Return in the field is the same submit.
    model().setState(State::result, QStringLiteral("answer"));
    testsupport::afterTurns(3);
    // QLineEdit's setText does not count as an edit by the user and emits no textEdited, so the
    // model is given the same text directly.
    view().field()->setText(QStringLiteral("next"));
    model().setTyped(QStringLiteral("next"));
    QTest::keyClick(view().field(), Qt::Key_Return);
    EXPECT_EQ(submitted.last(), QStringLiteral("next"));
}

TEST_F(TextModeControllerTest, SizesFollowTheStateWithTheTopEdgeInPlace) {
    KeyableWindow& window = *controller->window();
    EXPECT_EQ(window.size(), QSize(400, 80));
    // A position away from the default, so that a resize that moves the window shows up in each
    // step below.
    window.move(150, 90);
    const struct {
        State state;
        const char* text;
        QSize size;
    } steps[] = {{State::processing, "q", {400, 240}}, {State::result, "a", {400, 300}}, {State::ready, "", {400, 80}}};
    for (const auto& step : steps) {
        model().setState(step.state, QString::fromUtf8(step.text));
        testsupport::afterTurns(3);
        EXPECT_EQ(window.size(), step.size);
        EXPECT_EQ(window.pos(), QPoint(150, 90));
    }
    model().setState(State::processing, QStringLiteral("q"));
    testsupport::afterTurns(3);
    // The window shrinks at once but the state change is still queued, which is why the size is
    // checked before the turns and the state after them.
    controller->resetToReady();
    EXPECT_EQ(window.size(), QSize(400, 80));
    testsupport::afterTurns(3);
    EXPECT_EQ(model().state, State::ready);
}

TEST_F(TextModeControllerTest, HideResetsReportsAndAResultLandsInTheHiddenWindow) {
    controller->show();
    EXPECT_TRUE(controller->isInForeground);
    EXPECT_TRUE(controller->window()->isVisible());
    // Showing is not reported to the callback; the caller learns only of the hiding.
    EXPECT_TRUE(foreground.isEmpty());
    model().setState(State::processing, QStringLiteral("q"));
    testsupport::afterTurns(3);

    // Escape by the field's route and by the window's own.
    QTest::keyClick(view().field(), Qt::Key_Escape);
    // Hiding takes effect within the key press itself: the flag, the visibility and the size are
    // right without any turn of the event loop. Only the model's state has to be waited for.
    EXPECT_FALSE(controller->isInForeground);
    EXPECT_FALSE(controller->window()->isVisible());
    EXPECT_EQ(controller->window()->size(), QSize(400, 80));
    testsupport::afterTurns(3);
    EXPECT_EQ(model().state, State::ready);
    EXPECT_TRUE(model().query.isEmpty());
    EXPECT_EQ(foreground, QList<bool>{false});

    controller->show();
    QTest::keyClick(controller->window(), Qt::Key_Escape);
    EXPECT_FALSE(controller->window()->isVisible());
    // One report for each hide. The parentheses keep the comma in the list from splitting the
    // macro's arguments.
    EXPECT_EQ(foreground, (QList<bool>{false, false}));

    // A request still running when the window hid puts its answer into the hidden window.
    model().setState(State::processing, QStringLiteral("q"));
    testsupport::afterTurns(3);
    model().setState(State::result, QStringLiteral("late"));
    testsupport::afterTurns(3);
    // The hidden window takes the result's size as well, so it already fits when it is shown
    // again.
    EXPECT_EQ(controller->window()->size(), QSize(400, 300));
    controller->show();
    // Showing does not reset the model, or the late answer would be lost here.
    EXPECT_EQ(view().responseLabel()->text(), QStringLiteral("late"));
}

TEST_F(TextModeControllerTest, AppendAndCopy) {
    model().setTyped(QStringLiteral("Summarise: "));
    // The text goes after what is already typed, with nothing put between the two.
    controller->appendToInput(QStringLiteral("kept text"));
    EXPECT_EQ(model().typed, QStringLiteral("Summarise: kept text"));
    EXPECT_EQ(view().field()->text(), QStringLiteral("Summarise: kept text"));

    // The old copy also has an HTML form. If it outlived the Copy button, a paste elsewhere could
    // still bring the old text.
    pasteboard.externalChange({{QStringLiteral("text/html"), "<b>old</b>"}, {QStringLiteral("text/plain"), "old"}});
    model().setState(State::processing, QStringLiteral("q"));
    testsupport::afterTurns(3);
    model().setState(State::result, QStringLiteral("The answer"));
    testsupport::afterTurns(3);
    view().copyButton()->click();
    EXPECT_EQ(pasteboard.types(), QStringList{QStringLiteral("text/plain")});
    EXPECT_EQ(pasteboard.string(), QStringLiteral("The answer"));
}

TEST_F(TextModeControllerTest, CtrlVInTheFieldIsLeftToTheTextModePaste) {
    pasteboard.externalChange({{QStringLiteral("text/plain"), "copied selection"}});
    QApplication::clipboard()->setText(QStringLiteral("live clipboard")); // what the field's own paste takes
    QTest::keyClick(view().field(), Qt::Key_V, Qt::ControlModifier);
    // Empty means that neither text got in: not the live clipboard through the field's own paste,
    // and not the fake pasteboard's text.
    EXPECT_TRUE(view().field()->text().isEmpty());
}
