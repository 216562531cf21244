/*
 * Models a quiz as nested value types: a Quiz holds questions, and a question holds its options
 * and feedback in maps keyed by strings. The classes have no setters, so a change means building a
 * new object. Each class declares a conversion to JSON and one back, while FeedbackStatusText maps
 * the status to and from its text.
 */
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <optional>

enum class FeedbackStatus { correct, incorrect };

namespace FeedbackStatusText {
QString rawValue(FeedbackStatus status);
std::optional<FeedbackStatus> fromRawValue(const QString& raw); // exactly "correct" or "incorrect"
QList<FeedbackStatus> allCases();
} // namespace FeedbackStatusText

// Lets the status serve as a QHash or QSet key. The cast to int picks Qt's integer overload;
// without it the call would come back to this function.
inline size_t qHash(FeedbackStatus status, size_t seed = 0) noexcept {
    return ::qHash(int(status), seed);
}

class QuizFeedback {
public:
    QuizFeedback(FeedbackStatus status, QString message, QString explanation);

    FeedbackStatus status() const { return m_status; }
    const QString& message() const { return m_message; }
    const QString& explanation() const { return m_explanation; }

    // There is no identifier here, so two feedbacks with the same status and texts are equal.
    bool operator==(const QuizFeedback&) const = default;

    nlohmann::ordered_json toJson() const; // "status", "message", "explanation"
    static QuizFeedback fromJson(const nlohmann::json&);

private:
    FeedbackStatus m_status;
    QString m_message;
    QString m_explanation;
};

class QuizQuestion {
public:
    QuizQuestion(QString question, QMap<QString, QString> options, QString correctAnswer,
                 QMap<QString, QuizFeedback> feedback);

    const QUuid& id() const { return m_id; }
    const QString& question() const { return m_question; }
    const QMap<QString, QString>& options() const { return m_options; }
    const QString& correctAnswer() const { return m_correctAnswer; }
    const QMap<QString, QuizFeedback>& feedback() const { return m_feedback; }

    // The identifier is compared as well: a copy equals its source, but questions with the same
    // text and different identifiers do not match.
    bool operator==(const QuizQuestion&) const = default;

    nlohmann::ordered_json toJson() const; // "question", "options", "correct_answer", "feedback"
    static QuizQuestion fromJson(const nlohmann::json&);

private:
    QUuid m_id;
    QString m_question;
    // QMap iterates in key order, so options inserted as "B", "A" come out as "A", "B".
    QMap<QString, QString> m_options;
    QString m_correctAnswer;
    QMap<QString, QuizFeedback> m_feedback;
};

class Quiz {
public:
    Quiz(QString topic, QList<QuizQuestion> questions);

    const QUuid& id() const { return m_id; }
    const QString& topic() const { return m_topic; }
    const QList<QuizQuestion>& questions() const { return m_questions; }

    bool operator==(const Quiz&) const = default;

    nlohmann::ordered_json toJson() const; // "topic", "questions"
    static Quiz fromJson(const nlohmann::json&);

private:
    QUuid m_id;
    QString m_topic;
    QList<QuizQuestion> m_questions;
};

// One answered question, built by the quiz renderer.
struct QuizAnswer {
    QUuid questionId;
    QString selectedOption;
    // Has no default value, so set it whenever an answer is built.
    bool isCorrect;

    bool operator==(const QuizAnswer&) const = default;
};
