/*
 * Builds quizzes with their questions and feedback and converts them to and from JSON. The toJson
 * methods nest from quiz to question to feedback, and the fromJson methods read back the same keys
 * in the same nesting. Reading is strict, so a defect at any level throws a DecodingError that
 * ends the whole quiz. Quizzes and questions draw a fresh id when built; it isn't part of the
 * JSON, so reading draws new ones.
 */
#include "VTViewerCore/Quiz.h"

#include "JsonAccess.h"

#include "platform/Clock.h"

using namespace jsonaccess;

QString FeedbackStatusText::rawValue(FeedbackStatus status) {
    return status == FeedbackStatus::correct ? QStringLiteral("correct") : QStringLiteral("incorrect");
}

// The match is exact and case-sensitive: "Correct" gives nothing. Callers decide what that means,
// as QuizFeedback::fromJson throws while ContentType::parseFeedback skips the entry.
std::optional<FeedbackStatus> FeedbackStatusText::fromRawValue(const QString& raw) {
    if (raw == QLatin1String("correct"))
        return FeedbackStatus::correct;
    if (raw == QLatin1String("incorrect"))
        return FeedbackStatus::incorrect;
    return std::nullopt;
}

QList<FeedbackStatus> FeedbackStatusText::allCases() {
    return {FeedbackStatus::correct, FeedbackStatus::incorrect};
}

QuizFeedback::QuizFeedback(FeedbackStatus status, QString message, QString explanation)
    : m_status(status), m_message(std::move(message)), m_explanation(std::move(explanation)) {}

nlohmann::ordered_json QuizFeedback::toJson() const {
    nlohmann::ordered_json j;
    j["status"] = utf8(FeedbackStatusText::rawValue(m_status));
    j["message"] = utf8(m_message);
    j["explanation"] = utf8(m_explanation);
    return j;
}

QuizFeedback QuizFeedback::fromJson(const nlohmann::json& json) {
    requireObject(json, "feedback");
    const QString raw = requireString(json, "status");
    const auto status = FeedbackStatusText::fromRawValue(raw);
    if (!status)
        throw VTViewerCore::DecodingError(QStringLiteral("unknown feedback status \"%1\"").arg(raw));
    QString message = requireString(json, "message");
    QString explanation = requireString(json, "explanation");
    return QuizFeedback(*status, std::move(message), std::move(explanation));
}

QuizQuestion::QuizQuestion(QString question, QMap<QString, QString> options, QString correctAnswer,
                           QMap<QString, QuizFeedback> feedback)
    : m_id(UuidSource::shared().next()), m_question(std::move(question)), m_options(std::move(options)),
      m_correctAnswer(std::move(correctAnswer)), m_feedback(std::move(feedback)) {}

nlohmann::ordered_json QuizQuestion::toJson() const {
    nlohmann::ordered_json j;
    j["question"] = utf8(m_question);
    // Set even when there are no options, so that {} is written. Without it the key would be
    // missing and requireMap would throw on reading.
    j["options"] = nlohmann::ordered_json::object();
    // QMap iterates in key order, so the options are written sorted by key, not in the order they
    // were read.
    for (auto it = m_options.cbegin(); it != m_options.cend(); ++it)
        j["options"][utf8(it.key())] = utf8(it.value());
    j["correct_answer"] = utf8(m_correctAnswer);
    j["feedback"] = nlohmann::ordered_json::object();
    for (auto it = m_feedback.cbegin(); it != m_feedback.cend(); ++it)
        j["feedback"][utf8(it.key())] = it.value().toJson();
    return j;
}

QuizQuestion QuizQuestion::fromJson(const nlohmann::json& json) {
    requireObject(json, "a question");
    QString question = requireString(json, "question");
    QMap<QString, QString> options;
    // requireMap returns a reference into json, not a copy, so the tree behind items() lives
    // through the whole loop.
    for (const auto& [key, value] : requireMap(json, "options").items()) {
        // Checked before text() is called, so that the error is a DecodingError naming the option.
        if (!value.is_string())
            throw VTViewerCore::DecodingError(
                QStringLiteral("expected a text for option \"%1\"").arg(QString::fromStdString(key)));
        options.insert(QString::fromStdString(key), text(value));
    }
    QString correctAnswer = requireString(json, "correct_answer");
    QMap<QString, QuizFeedback> feedback;
    // Accepts only the object form keyed by option; the list form is understood by
    // ContentType::parseQuestion alone.
    for (const auto& [key, value] : requireMap(json, "feedback").items())
        feedback.insert(QString::fromStdString(key), QuizFeedback::fromJson(value));
    return QuizQuestion(std::move(question), std::move(options), std::move(correctAnswer), std::move(feedback));
}

Quiz::Quiz(QString topic, QList<QuizQuestion> questions)
    : m_id(UuidSource::shared().next()), m_topic(std::move(topic)), m_questions(std::move(questions)) {}

nlohmann::ordered_json Quiz::toJson() const {
    nlohmann::ordered_json j;
    j["topic"] = utf8(m_topic);
    // Created as an array up front, so a quiz without questions writes [] and can be read back.
    j["questions"] = nlohmann::ordered_json::array();
    for (const QuizQuestion& q : m_questions)
        j["questions"].push_back(q.toJson());
    return j;
}

Quiz Quiz::fromJson(const nlohmann::json& json) {
    requireObject(json, "a quiz");
    QString topic = requireString(json, "topic");
    QList<QuizQuestion> questions;
    // One faulty question throws and fails the quiz, where ContentType::parseQuiz leaves out an
    // object it can't read.
    for (const nlohmann::json& q : requireArray(json, "questions"))
        questions.append(QuizQuestion::fromJson(q));
    return Quiz(std::move(topic), std::move(questions));
}
