#pragma once

#include <QList>
#include <QString>
#include <QUuid>

#include <nlohmann/json.hpp>

// One card: a prompt side and an answer side. Every construction draws a fresh identifier, which
// takes part in equality and is never written to or read from any text.
class Flashcard {
public:
    Flashcard(QString front, QString back);

    const QUuid& id() const { return m_id; }
    const QString& front() const { return m_front; }
    const QString& back() const { return m_back; }

    bool operator==(const Flashcard&) const = default;

    nlohmann::ordered_json toJson() const;            // "front", "back"
    static Flashcard fromJson(const nlohmann::json&); // throws VTViewerCore::DecodingError

private:
    QUuid m_id;
    QString m_front;
    QString m_back;
};

class FlashcardSet {
public:
    FlashcardSet(QString topic, QList<Flashcard> flashcards);

    const QUuid& id() const { return m_id; }
    const QString& topic() const { return m_topic; }
    const QList<Flashcard>& flashcards() const { return m_flashcards; }

    bool operator==(const FlashcardSet&) const = default;

    nlohmann::ordered_json toJson() const; // "topic", "flashcards"
    static FlashcardSet fromJson(const nlohmann::json&);

private:
    QUuid m_id;
    QString m_topic;
    QList<Flashcard> m_flashcards;
};

// A list of cards as one YAML document: a block sequence of mappings with the keys front and back.
// Throws VTViewerError (exportFailed) when the encoder fails.
QString toYAML(const QList<Flashcard>& flashcards);
