/*
 * Turns a request to show something into the content a window renders. Text and ready-made sets
 * are wrapped as they are, while the two data kinds go through the ContentType reader, whose
 * VTViewerError is logged and replaced by unknown content.
 */
#include "VTViewerCore/ViewerType.h"

#include "VTViewerCore/ContentType.h"
#include "VTViewerCore/VTViewerError.h"

#include "platform/Console.h"

QString ViewerType::text() const {
    const QString* s = std::get_if<QString>(&m_payload);
    return s ? *s : QString();
}

ContentType ViewerType::toContentType() const {
    switch (m_kind) {
    case Kind::markdown:
        return ContentType::markdown(text());
    case Kind::mermaid:
        return ContentType::mermaid(text());
    case Kind::flashcards:
        // The dereference relies on the flashcards factory, which pairs this kind with a
        // FlashcardSet payload.
        return ContentType::flashcards(*flashcardSet());
    case Kind::image:
        return ContentType::image(text());
    case Kind::flashcardsData:
        // Other exception types pass through to the caller.
        try {
            return ContentType::from(text(), Kind::flashcardsData);
        } catch (const VTViewerError& error) {
            Console::line(QStringLiteral("Error parsing flashcards data (YAML/JSON): ") + error.message());
            return ContentType::unknown();
        }
    case Kind::quizData:
        try {
            return ContentType::from(text(), Kind::quizData);
        } catch (const VTViewerError& error) {
            Console::line(QStringLiteral("Error parsing quiz data (JSON): ") + error.message());
            return ContentType::unknown();
        }
    }
    return ContentType::unknown();
}
