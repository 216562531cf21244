#pragma once

#include "VTViewerCore/Flashcard.h"
#include "VTViewerCore/Quiz.h"
#include "VTViewerCore/ViewerType.h"

#include <QSize>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <variant>

// The parsed content one viewer window renders, and the readers that make it from tool output.
class ContentType {
public:
    enum class Kind { mermaid, markdown, flashcards, quiz, image, unknown };

    static ContentType mermaid(QString code) { return {Kind::mermaid, std::move(code)}; }
    static ContentType markdown(QString text) { return {Kind::markdown, std::move(text)}; }
    static ContentType flashcards(FlashcardSet set) { return {Kind::flashcards, std::move(set)}; }
    static ContentType quiz(Quiz quiz) { return {Kind::quiz, std::move(quiz)}; }
    static ContentType image(QString base64) { return {Kind::image, std::move(base64)}; }
    static ContentType unknown() { return {Kind::unknown, std::monostate{}}; }

    Kind kind() const { return m_kind; }
    QString text() const; // mermaid, markdown and image payloads; empty otherwise
    const FlashcardSet* flashcardSet() const { return std::get_if<FlashcardSet>(&m_payload); }
    const Quiz* quizValue() const { return std::get_if<Quiz>(&m_payload); }

    bool operator==(const ContentType& other) const = default;

    // The window's content size in points for this case.
    QSize defaultSize() const;

    // Reads text by the case of the type hint (its payload is not read); without one, detects the
    // kind. Throws VTViewerError (invalidContent) for flashcard or quiz data that does not read.
    static ContentType from(const QString& string, std::optional<ViewerType::Kind> typeHint = std::nullopt);
    // Reads a keyed payload ({"mermaid": ...}, {"flashcards": ...}, ...); never fails.
    static ContentType from(const nlohmann::json& json);

    static ContentType parseFlashcardSet(const nlohmann::json& object);
    static ContentType parseQuiz(const nlohmann::json& object);
    static std::optional<QuizQuestion> parseQuestion(const nlohmann::json& object);
    static std::optional<QuizFeedback> parseFeedback(const nlohmann::json& object);
    static QString cleanMermaidCode(const QString& code);

private:
    using Payload = std::variant<std::monostate, QString, FlashcardSet, Quiz>;
    ContentType(Kind kind, Payload payload) : m_kind(kind), m_payload(std::move(payload)) {}
    Kind m_kind;
    Payload m_payload;
};
