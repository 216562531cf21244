#include "VTViewerCore/ContentType.h"
#include "TestPaths.h"
#include "VTViewerCore/VTViewerError.h"

#include "ConsoleCapture.h"

#include <QFile>

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace {

using Kind = ContentType::Kind;
using VK = ViewerType::Kind;

QuizFeedback feedbackFor(const QuizQuestion& q, const char* key) {
    auto it = q.feedback().constFind(QString::fromUtf8(key));
    EXPECT_NE(it, q.feedback().cend()) << key;
    return it == q.feedback().cend() ? QuizFeedback(FeedbackStatus::incorrect, {}, {}) : *it;
}

QString fixture(const char* name) {
    QFile file(testsupport::sourcePath(VANTIRO_FIXTURES_DIR "/viewer/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return QString::fromUtf8(file.readAll());
}

// The error's full text, or "" when the reading succeeded.
QString errorOf(const QString& text, std::optional<VK> hint) {
    try {
        ContentType::from(text, hint);
        return {};
    } catch (const VTViewerError& error) {
        EXPECT_EQ(error.kind(), VTViewerError::Case::invalidContent);
        return error.message();
    }
}

struct CardCase {
    const char* name;
    const char* text;
    const char* topic; // nullptr: the reading fails
    QList<QPair<QString, QString>> cards;
};

class FlashcardReading : public testing::TestWithParam<CardCase> {};

TEST_P(FlashcardReading, GivesTheSpecifiedSetOrError) {
    const CardCase& c = GetParam();
    const QString text = QString::fromUtf8(c.text);
    if (!c.topic) {
        EXPECT_TRUE(errorOf(text, VK::flashcardsData)
                        .startsWith(QStringLiteral("Invalid content: Failed to parse flashcards as JSON or YAML: ")))
            << errorOf(text, VK::flashcardsData).toStdString();
        return;
    }
    const ContentType content = ContentType::from(text, VK::flashcardsData);
    ASSERT_EQ(content.kind(), Kind::flashcards);
    EXPECT_EQ(content.flashcardSet()->topic(), QString::fromUtf8(c.topic));
    QList<QPair<QString, QString>> sides;
    for (const Flashcard& card : content.flashcardSet()->flashcards())
        sides.append({card.front(), card.back()});
    EXPECT_EQ(sides, c.cards);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FlashcardReading,
    testing::Values(
        CardCase{"JsonObject",
                 R"({"topic":"Capitals","flashcards":[{"front":"France","back":"Paris"}]})",
                 "Capitals",
                 {{"France", "Paris"}}},
        CardCase{"JsonObjectWithIdsAndExtraKeys",
                 R"({"id":"x","topic":"T","extra":1,"flashcards":[{"id":"y","front":"a","back":"b","hint":"h"}]})",
                 "T",
                 {{"a", "b"}}},
        CardCase{"JsonEmptyList", R"({"topic":"Empty","flashcards":[]})", "Empty", {}},
        CardCase{"BareJsonArrayReadAsYaml",
                 R"([{"front":"1","back":"one"},{"front":"2","back":"two"}])",
                 "Flashcards",
                 {{"1", "one"}, {"2", "two"}}},
        CardCase{"EmptyYamlList", "[]", "Flashcards", {}},
        CardCase{"YamlScalarsReadAsText",
                 "- front: 42\n  back: true\n- front: ''\n  back: null\n",
                 "Flashcards",
                 {{"42", "true"}, {"", "null"}}},
        CardCase{"JsonMissingTopicFailsBothWays", R"({"flashcards":[{"front":"a","back":"b"}]})", nullptr, {}},
        CardCase{"JsonNumericBackFailsWhole",
                 R"({"topic":"T","flashcards":[{"front":"a","back":"b"},{"front":"c","back":2}]})",
                 nullptr,
                 {}},
        CardCase{"YamlCardWithoutBack", "- front: a\n  back: b\n- front: c\n", nullptr, {}},
        CardCase{"YamlNestedSide", "- front: [a, b]\n  back: c\n", nullptr, {}},
        CardCase{"YamlScalarDocument", "just some words", nullptr, {}}, CardCase{"EmptyText", "", nullptr, {}},
        CardCase{"YamlSyntaxError", "- front: \"unterminated\n  back: x", nullptr, {}},
        CardCase{"TwoYamlDocuments", "- front: a\n  back: b\n---\n- front: c\n  back: d\n", nullptr, {}},
        CardCase{"UndefinedAlias", "- front: *nothing\n  back: b\n", nullptr, {}},
        CardCase{"RecursiveAlias", "- &card\n  front: x\n  back: *card\n", nullptr, {}},
        CardCase{"AliasToScalarIsShared",
                 "- front: &q Question\n  back: Answer\n- front: *q\n  back: Again\n",
                 "Flashcards",
                 {{"Question", "Answer"}, {"Question", "Again"}}}),
    [](const testing::TestParamInfo<CardCase>& tested) { return std::string(tested.param.name); });

TEST(FlashcardReading, RealisticYamlFixture) {
    const ContentType content = ContentType::from(fixture("flashcards.yaml"), VK::flashcardsData);
    ASSERT_EQ(content.kind(), Kind::flashcards);
    const auto& cards = content.flashcardSet()->flashcards();
    ASSERT_EQ(cards.size(), 3);
    EXPECT_EQ(cards[1].front(), QStringLiteral("Boiling point of water at sea level, in °C"));
    EXPECT_EQ(cards[1].back(), QStringLiteral("100"));
    EXPECT_EQ(cards[2].front(), QStringLiteral("Name the three primary colours\nof light.\n"));
}

TEST(FlashcardReading, HostileYamlIsRejectedQuicklyWithoutExpanding) {
    const QString laughs = fixture("billion-laughs.yaml");
    const QString error = errorOf(laughs, VK::flashcardsData);
    EXPECT_TRUE(error.contains(QStringLiteral("expands beyond"))) << error.toStdString();
    EXPECT_EQ(ContentType::from(laughs).kind(), Kind::unknown);

    const QString deep = QString(100000, QLatin1Char('[')) + QString(100000, QLatin1Char(']'));
    EXPECT_FALSE(errorOf(deep, VK::flashcardsData).isEmpty());
}

TEST(FlashcardReading, SameTextReadTwiceGivesFreshIdentifiers) {
    const QString text = QStringLiteral(R"({"topic":"T","flashcards":[{"front":"a","back":"b"}]})");
    const ContentType first = ContentType::from(text, VK::flashcardsData);
    const ContentType second = ContentType::from(text, VK::flashcardsData);
    EXPECT_NE(first.flashcardSet()->id(), second.flashcardSet()->id());
    EXPECT_NE(first.flashcardSet()->flashcards()[0].id(), second.flashcardSet()->flashcards()[0].id());
    EXPECT_NE(first, second);
    EXPECT_EQ(first, first);
}

TEST(QuizReading, FixtureKeepsReadableQuestionsAndFeedback) {
    const ContentType content = ContentType::from(fixture("quiz.json"), VK::quizData);
    ASSERT_EQ(content.kind(), Kind::quiz);
    const Quiz& quiz = *content.quizValue();
    EXPECT_EQ(quiz.topic(), QStringLiteral("Solar System"));
    ASSERT_EQ(quiz.questions().size(), 2); // list of options and missing feedback are dropped

    const QuizQuestion& mapForm = quiz.questions()[0];
    EXPECT_EQ(mapForm.options().value("B"), QStringLiteral("Mercury"));
    EXPECT_EQ(mapForm.correctAnswer(), QStringLiteral("B"));
    EXPECT_EQ(mapForm.feedback().keys(), (QStringList{"A", "B"}));
    EXPECT_EQ(feedbackFor(mapForm, "A"), QuizFeedback(FeedbackStatus::incorrect, "Not quite.", "Venus is second."));

    const QuizQuestion& listForm = quiz.questions()[1];
    EXPECT_EQ(listForm.feedback().keys(), (QStringList{"A", "B"}));
    EXPECT_EQ(feedbackFor(listForm, "A"),
              QuizFeedback(FeedbackStatus::correct, "Correct!", "Pluto was reclassified in 2006."));
    EXPECT_EQ(feedbackFor(listForm, "B"),
              QuizFeedback(FeedbackStatus::incorrect, "Incorrect.", "the later entry wins"));
}

struct QuizCase {
    const char* name;
    const char* text;
    const char* error; // full error text, or a prefix ending in ": " when the parser's wording follows
    int questions;     // -1: unknown, otherwise the number of kept questions
};

class QuizReading : public testing::TestWithParam<QuizCase> {};

TEST_P(QuizReading, GivesTheSpecifiedResult) {
    const QuizCase& c = GetParam();
    const QString text = QString::fromUtf8(c.text);
    if (c.error) {
        const QString error = errorOf(text, VK::quizData);
        const QString expected = QString::fromUtf8(c.error);
        if (expected.endsWith(QLatin1String(": "))) {
            EXPECT_TRUE(error.startsWith(expected) && error.size() > expected.size()) << error.toStdString();
        } else {
            EXPECT_EQ(error, expected);
        }
        return;
    }
    const ContentType content = ContentType::from(text, VK::quizData);
    if (c.questions < 0) {
        EXPECT_EQ(content.kind(), Kind::unknown);
        return;
    }
    ASSERT_EQ(content.kind(), Kind::quiz);
    EXPECT_EQ(content.quizValue()->questions().size(), c.questions);
}

#define Q(extra) R"({"question":"q","options":{"A":"a"},"correct_answer":"A")" extra "}"
INSTANTIATE_TEST_SUITE_P(
    Table, QuizReading,
    testing::Values(
        QuizCase{
            "TopLevelArray", "[]",
            "Invalid content: Failed to parse quiz as JSON: Invalid content: Failed to convert string to JSON object",
            0},
        QuizCase{"Fragment", "42", "Invalid content: Failed to parse quiz as JSON: ", 0},
        QuizCase{"SyntaxError", R"({"topic": )", "Invalid content: Failed to parse quiz as JSON: ", 0},
        QuizCase{"NoTopic", R"({"questions":[]})", nullptr, -1},
        QuizCase{"TopicNotText", R"({"topic":1,"questions":[]})", nullptr, -1},
        QuizCase{"QuestionNotObject", R"({"topic":"t","questions":[)" Q(R"(,"feedback":{})") R"(,"x"]})", nullptr, -1},
        QuizCase{"EmptyQuiz", R"({"topic":"t","questions":[]})", nullptr, 0},
        QuizCase{"EmptyFeedbackMapKeepsQuestion", R"({"topic":"t","questions":[)" Q(R"(,"feedback":{})") "]}", nullptr,
                 1},
        QuizCase{"AllFeedbackEntriesDroppedKeepsQuestion",
                 R"({"topic":"t","questions":[)" Q(
                     R"(,"feedback":{"A":{"status":"Correct","message":"m","explanation":"e"}})") "]}",
                 nullptr, 1},
        QuizCase{"FeedbackMapWithNonTextEntryDropsQuestion",
                 R"({"topic":"t","questions":[)" Q(
                     R"(,"feedback":{"A":{"status":"correct","message":"m","explanation":1}})") "]}",
                 nullptr, 0},
        QuizCase{"FeedbackListWithNonTextEntryDropsQuestion",
                 R"({"topic":"t","questions":[)" Q(
                     R"(,"feedback":[{"option":"A","status":"correct","explanation":"e"},3])") "]}",
                 nullptr, 0},
        QuizCase{"FeedbackAsTextDropsQuestion", R"({"topic":"t","questions":[)" Q(R"(,"feedback":"good")") "]}",
                 nullptr, 0},
        QuizCase{"NonTextOptionDropsQuestion",
                 R"({"topic":"t","questions":[{"question":"q","options":{"A":1},"correct_answer":"A","feedback":{}}]})",
                 nullptr, 0},
        QuizCase{"MissingCorrectAnswerDropsQuestion",
                 R"({"topic":"t","questions":[{"question":"q","options":{"A":"a"},"feedback":{}}]})", nullptr, 0}),
    [](const testing::TestParamInfo<QuizCase>& tested) { return std::string(tested.param.name); });
#undef Q

struct DetectCase {
    const char* name;
    const char* text;
    Kind kind;
    const char* mermaid; // the cleaned code for mermaid results
};

class Detection : public testing::TestWithParam<DetectCase> {};

TEST_P(Detection, RecognisesTheSpecifiedKind) {
    const DetectCase& c = GetParam();
    const ContentType content = ContentType::from(QString::fromUtf8(c.text));
    EXPECT_EQ(content.kind(), c.kind);
    if (c.mermaid) {
        EXPECT_EQ(content.text(), QString::fromUtf8(c.mermaid));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Detection,
    testing::Values(
        DetectCase{"GraphLrAlone", "graph LR\n  A --> B", Kind::unknown, nullptr},
        DetectCase{"GraphTdIsCleaned", "\n graph TD\n    A --> C\n  A[\"Start\"] --> B,  \n", Kind::mermaid,
                   "graph TD\n    A --> C\nA[\"Start\"] --> B"},
        DetectCase{"KeywordInsideFlashcardJsonWins",
                   R"({"topic":"T","flashcards":[{"front":"What starts a sequenceDiagram?","back":"the keyword"}]})",
                   Kind::mermaid, nullptr},
        DetectCase{"FlashcardJson", R"({"topic":"T","flashcards":[{"front":"a","back":"b"}]})", Kind::flashcards,
                   nullptr},
        DetectCase{"YamlListWithCards", "- front: a\n  back: b", Kind::flashcards, nullptr},
        DetectCase{"EmptyYamlListIsUnknown", "[]", Kind::unknown, nullptr},
        DetectCase{"QuizJsonIsNotRecognised", R"({"topic":"t","questions":[]})", Kind::unknown, nullptr},
        DetectCase{"PlainMarkdownIsUnknown", "# Title\n\nSome *text*.", Kind::unknown, nullptr}),
    [](const testing::TestParamInfo<DetectCase>& tested) { return std::string(tested.param.name); });

TEST(ContentTypeFrom, TypedTextIsTakenUnchanged) {
    const QString raw = QStringLiteral("  graph TD\n A --> B,\n");
    EXPECT_EQ(ContentType::from(raw, VK::mermaid), ContentType::mermaid(raw));
    EXPECT_EQ(ContentType::from(raw, VK::markdown), ContentType::markdown(raw));
    EXPECT_EQ(ContentType::from(raw, VK::image), ContentType::image(raw));
}

struct PayloadCase {
    const char* name;
    const char* json;
    Kind kind;
    const char* text;
    int cards;
};

class KeyedPayload : public testing::TestWithParam<PayloadCase> {};

TEST_P(KeyedPayload, FirstMatchingRuleWins) {
    const PayloadCase& c = GetParam();
    const ContentType content = ContentType::from(nlohmann::json::parse(c.json));
    EXPECT_EQ(content.kind(), c.kind);
    if (c.text) {
        EXPECT_EQ(content.text(), QString::fromUtf8(c.text));
    }
    if (c.kind == Kind::flashcards) {
        EXPECT_EQ(content.flashcardSet()->flashcards().size(), c.cards);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeyedPayload,
    testing::Values(
        PayloadCase{"MermaidIsCleaned", R"({"mermaid":"graph TD\n A-->B, "})", Kind::mermaid, "graph TD\nA-->B", 0},
        PayloadCase{"NumericMermaidFallsToMarkdown", R"({"mermaid":3,"markdown":"# Hi"})", Kind::markdown, "# Hi", 0},
        PayloadCase{"FlashcardObject",
                    R"({"flashcards":{"topic":"T","flashcards":[{"front":"a","back":"b"},{"front":"c"}]}})",
                    Kind::flashcards, nullptr, 1},
        PayloadCase{"FlashcardObjectWithoutTopicStopsThere",
                    R"({"flashcards":{"flashcards":[]},"quiz":{"topic":"t","questions":[]}})", Kind::unknown, nullptr,
                    0},
        PayloadCase{"FlashcardList", R"({"flashcards":[{"front":"a","back":"b"},{"back":"x"}]})", Kind::flashcards,
                    nullptr, 1},
        PayloadCase{"FlashcardListWithNumberFallsThrough", R"({"flashcards":[{"front":"a","back":1}],"image":"AAAA"})",
                    Kind::image, "AAAA", 0},
        PayloadCase{"Quiz", R"({"quiz":{"topic":"t","questions":[]}})", Kind::quiz, nullptr, 0},
        PayloadCase{"Image", R"({"image":"iVBOR"})", Kind::image, "iVBOR", 0},
        PayloadCase{"Empty", R"({})", Kind::unknown, nullptr, 0},
        PayloadCase{"NotAnObject", R"([1,2])", Kind::unknown, nullptr, 0}),
    [](const testing::TestParamInfo<PayloadCase>& tested) { return std::string(tested.param.name); });

TEST(CleanMermaidCode, RemovesTitlesAndStrayCommas) {
    const struct {
        QString in, out;
    } cases[] = {
        {"graph TD\n  A[\"x\"] --> B[\"y\"] ,  \n  C --> D", "graph TD\nA[\"x\"] --> B[\"y\"]\n  C --> D"},
        {"graph TD\n  A[\"unbalanced] --> B,", "graph TD\n  A[\"unbalanced] --> B,"},
        {"graph TD\n    A --> B\n", "graph TD\n    A --> B"},
        {"\n\n  pie title: \"Pets\n adopted\"  \n \"Dogs\" : 3\n\n", "pie \"Dogs\" : 3"},
        {"graph TD\r\nA-->B", "graph TD\n\nA-->B"},
        {"a,\u2028b\u00a0,\u00a0", "a\nb"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ContentType::cleanMermaidCode(c.in), c.out) << c.in.toStdString();
}

TEST(ContentTypeSizes, PerCase) {
    EXPECT_EQ(ContentType::mermaid("x").defaultSize(), QSize(800, 600));
    EXPECT_EQ(ContentType::markdown("x").defaultSize(), QSize(600, 700));
    EXPECT_EQ(ContentType::flashcards(FlashcardSet("t", {})).defaultSize(), QSize(700, 450));
    EXPECT_EQ(ContentType::quiz(Quiz("t", {})).defaultSize(), QSize(700, 650));
    EXPECT_EQ(ContentType::image("x").defaultSize(), QSize(600, 600));
    EXPECT_EQ(ContentType::unknown().defaultSize(), QSize(500, 400));
}

TEST(ContentTypeEquality, CaseAndPayload) {
    EXPECT_EQ(ContentType::unknown(), ContentType::unknown());
    EXPECT_NE(ContentType::markdown("a"), ContentType::mermaid("a"));
    EXPECT_EQ(ContentType::markdown("a"), ContentType::markdown("a"));
    EXPECT_NE(ContentType::markdown("a"), ContentType::markdown("b"));
}

TEST(ViewerTypeToContentType, BadDataIsLoggedAndBecomesUnknown) {
    testsupport::ConsoleCapture console;
    EXPECT_EQ(ViewerType::flashcardsData("no cards here").toContentType(), ContentType::unknown());
    EXPECT_EQ(ViewerType::quizData("[1]").toContentType(), ContentType::unknown());
    const QStringList lines = console.lines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith("Error parsing flashcards data (YAML/JSON): Invalid content: Failed to parse "
                                    "flashcards as JSON or YAML: "));
    EXPECT_EQ(lines[1], QStringLiteral("Error parsing quiz data (JSON): Invalid content: Failed to parse quiz as JSON: "
                                       "Invalid content: Failed to convert string to JSON object"));

    const FlashcardSet set("T", {Flashcard("a", "b")});
    EXPECT_EQ(ViewerType::flashcards(set).toContentType(), ContentType::flashcards(set));
    EXPECT_EQ(ViewerType::markdown("# x").toContentType(), ContentType::markdown("# x"));
    EXPECT_EQ(ViewerType::mermaid("graph TD\n a,").toContentType(), ContentType::mermaid("graph TD\n a,"));
}

} // namespace
