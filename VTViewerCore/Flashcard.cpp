/*
 * Builds flashcards and sets of them and converts them to and from JSON, and cards to YAML. Each
 * constructor call that takes the contents draws a fresh id, and the ids aren't written out, so a
 * card that is saved and read again gets a newly drawn one. Reading is strict: the first missing
 * or wrongly typed field throws a DecodingError, and one bad card fails the whole set.
 */
#include "VTViewerCore/Flashcard.h"

#include "JsonAccess.h"
#include "VTViewerCore/VTViewerError.h"
#include "VTViewerCore/Yaml.h"

#include "platform/Clock.h"

using namespace jsonaccess;

Flashcard::Flashcard(QString front, QString back)
    : m_id(UuidSource::shared().next()), m_front(std::move(front)), m_back(std::move(back)) {}

nlohmann::ordered_json Flashcard::toJson() const {
    // ordered_json keeps insertion order, so front is written before back.
    nlohmann::ordered_json j;
    j["front"] = utf8(m_front);
    j["back"] = utf8(m_back);
    return j;
}

Flashcard Flashcard::fromJson(const nlohmann::json& json) {
    requireObject(json, "a flashcard");
    QString front = requireString(json, "front");
    QString back = requireString(json, "back");
    return Flashcard(std::move(front), std::move(back));
}

FlashcardSet::FlashcardSet(QString topic, QList<Flashcard> flashcards)
    : m_id(UuidSource::shared().next()), m_topic(std::move(topic)), m_flashcards(std::move(flashcards)) {}

nlohmann::ordered_json FlashcardSet::toJson() const {
    nlohmann::ordered_json j;
    j["topic"] = utf8(m_topic);
    j["flashcards"] = nlohmann::ordered_json::array();
    for (const Flashcard& card : m_flashcards)
        j["flashcards"].push_back(card.toJson());
    return j;
}

FlashcardSet FlashcardSet::fromJson(const nlohmann::json& json) {
    requireObject(json, "a flashcard set");
    QString topic = requireString(json, "topic");
    QList<Flashcard> cards;
    for (const nlohmann::json& card : requireArray(json, "flashcards"))
        cards.append(Flashcard::fromJson(card));
    return FlashcardSet(std::move(topic), std::move(cards));
}

// Writes the shape that readFlashcardYaml in ContentType.cpp accepts, a list of front and back
// mappings. The topic isn't part of it.
QString toYAML(const QList<Flashcard>& flashcards) {
    YamlWriter writer;
    try {
        writer.beginSequence();
        for (const Flashcard& card : flashcards) {
            writer.beginMapping();
            writer.scalar(QStringLiteral("front"));
            writer.scalar(card.front());
            writer.scalar(QStringLiteral("back"));
            writer.scalar(card.back());
            writer.endMapping();
        }
        writer.endSequence();
        // Finishing stays inside the try, so a YamlError from this step is also turned into an
        // exportFailed error.
        return writer.finish();
    } catch (const YamlError& error) {
        throw VTViewerError::exportFailed(QStringLiteral("Failed to encode flashcards to YAML: ") +
                                          error.description());
    }
}
