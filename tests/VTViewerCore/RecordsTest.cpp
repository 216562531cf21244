#include "VTViewerCore/DecodingError.h"
#include "VTViewerCore/Flashcard.h"
#include "VTViewerCore/Quiz.h"
#include "VTViewerCore/VTViewerError.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace {

TEST(Records, EveryConstructionDrawsAFreshIdentifier) {
    const Flashcard a("front", "back"), b("front", "back");
    EXPECT_NE(a.id(), b.id());
    EXPECT_NE(a, b);
    EXPECT_EQ(a, a);
    EXPECT_NE(FlashcardSet("t", {a}), FlashcardSet("t", {a}));
    const QuizFeedback fb(FeedbackStatus::correct, "Correct!", "x");
    EXPECT_EQ(fb, QuizFeedback(FeedbackStatus::correct, "Correct!", "x"));
    EXPECT_NE(fb, QuizFeedback(FeedbackStatus::incorrect, "Correct!", "x"));
    const QUuid id = QUuid::createUuid();
    EXPECT_EQ((QuizAnswer{id, "A", true}), (QuizAnswer{id, "A", true}));
    EXPECT_NE((QuizAnswer{id, "A", true}), (QuizAnswer{id, "A", false}));
}

TEST(Records, FlashcardSetEncodesOnlyItsKeysInOrder) {
    const FlashcardSet set("Capitals", {Flashcard("France", "Paris"), Flashcard("Peru", "Lima")});
    EXPECT_EQ(
        set.toJson().dump(),
        R"({"topic":"Capitals","flashcards":[{"front":"France","back":"Paris"},{"front":"Peru","back":"Lima"}]})");
}

TEST(Records, DecodingIgnoresIdentifiersAndDrawsFreshOnes) {
    const auto json = nlohmann::json::parse(
        R"({"id":"2F1E1D1C-0000-0000-0000-000000000000","topic":"T","flashcards":[{"id":"x","front":"a","back":"b"}]})");
    const FlashcardSet first = FlashcardSet::fromJson(json), second = FlashcardSet::fromJson(json);
    EXPECT_EQ(first.topic(), QStringLiteral("T"));
    EXPECT_NE(first.id().toString(), QStringLiteral("{2f1e1d1c-0000-0000-0000-000000000000}"));
    EXPECT_NE(first.id(), second.id());
    EXPECT_NE(first.flashcards()[0].id(), second.flashcards()[0].id());
}

TEST(Records, DecodingErrors) {
    EXPECT_THROW(Flashcard::fromJson(nlohmann::json::parse(R"({"front":"a"})")), VTViewerCore::DecodingError);
    EXPECT_THROW(Flashcard::fromJson(nlohmann::json::parse(R"({"front":"a","back":null})")),
                 VTViewerCore::DecodingError);
    EXPECT_THROW(
        QuizFeedback::fromJson(nlohmann::json::parse(R"({"status":"Correct","message":"m","explanation":"e"})")),
        VTViewerCore::DecodingError);
    EXPECT_THROW(Quiz::fromJson(nlohmann::json::parse(R"({"topic":"t","questions":[{"question":"q"}]})")),
                 VTViewerCore::DecodingError);
}

TEST(Records, QuizRoundTripsThroughItsSerialisedForm) {
    const QuizQuestion question("2+2?", {{"A", "4"}, {"B", "5"}}, "A",
                                {{"A", QuizFeedback(FeedbackStatus::correct, "Correct!", "Arithmetic.")},
                                 {"B", QuizFeedback(FeedbackStatus::incorrect, "Incorrect.", "Off by one.")}});
    const Quiz quiz("Maths", {question});
    const nlohmann::ordered_json json = quiz.toJson();
    EXPECT_EQ(json["questions"][0].begin().key(), "question");
    EXPECT_EQ(json["questions"][0]["correct_answer"], "A");
    EXPECT_EQ(json["questions"][0]["feedback"]["B"].dump(),
              R"({"status":"incorrect","message":"Incorrect.","explanation":"Off by one."})");

    const Quiz back = Quiz::fromJson(nlohmann::json::parse(json.dump()));
    EXPECT_EQ(back.topic(), quiz.topic());
    ASSERT_EQ(back.questions().size(), 1);
    EXPECT_EQ(back.questions()[0].options(), question.options());
    EXPECT_EQ(back.questions()[0].feedback(), question.feedback());
    EXPECT_NE(back.questions()[0].id(), question.id());
}

TEST(Records, FeedbackStatusRawValues) {
    EXPECT_EQ(FeedbackStatusText::fromRawValue("correct"), FeedbackStatus::correct);
    EXPECT_EQ(FeedbackStatusText::fromRawValue("incorrect"), FeedbackStatus::incorrect);
    EXPECT_EQ(FeedbackStatusText::fromRawValue("Correct"), std::nullopt);
    EXPECT_EQ(FeedbackStatusText::allCases(),
              (QList<FeedbackStatus>{FeedbackStatus::correct, FeedbackStatus::incorrect}));
    EXPECT_EQ(FeedbackStatusText::rawValue(FeedbackStatus::incorrect), QStringLiteral("incorrect"));
}

TEST(VTViewerErrorText, PrefixPerCase) {
    EXPECT_EQ(VTViewerError::invalidContent("Failed to convert string to JSON object").message(),
              QStringLiteral("Invalid content: Failed to convert string to JSON object"));
    EXPECT_EQ(VTViewerError::renderingFailed("x").message(), QStringLiteral("Rendering failed: x"));
    EXPECT_STREQ(VTViewerError::exportFailed("y").what(), "Export failed: y");
}

} // namespace
