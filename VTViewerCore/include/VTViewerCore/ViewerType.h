#pragma once

#include "VTViewerCore/Flashcard.h"

#include <QString>

#include <variant>

class ContentType;

// What the assistant asks the viewer to show. Not comparable and not serialised.
class ViewerType {
public:
    enum class Kind { markdown, mermaid, flashcards, flashcardsData, quizData, image };

    static ViewerType markdown(QString text) { return {Kind::markdown, std::move(text)}; }
    static ViewerType mermaid(QString code) { return {Kind::mermaid, std::move(code)}; }
    static ViewerType flashcards(FlashcardSet set) { return {Kind::flashcards, std::move(set)}; }
    static ViewerType flashcardsData(QString data) { return {Kind::flashcardsData, std::move(data)}; }
    static ViewerType quizData(QString data) { return {Kind::quizData, std::move(data)}; }
    static ViewerType image(QString base64) { return {Kind::image, std::move(base64)}; }

    Kind kind() const { return m_kind; }
    // The text payload (empty for flashcards) and the set payload (flashcards only).
    QString text() const;
    const FlashcardSet* flashcardSet() const { return std::get_if<FlashcardSet>(&m_payload); }

    // The content a viewer window renders; data that does not parse is logged and becomes unknown.
    ContentType toContentType() const;

private:
    ViewerType(Kind kind, std::variant<QString, FlashcardSet> payload) : m_kind(kind), m_payload(std::move(payload)) {}
    Kind m_kind;
    std::variant<QString, FlashcardSet> m_payload;
};
