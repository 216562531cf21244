/*
 * Decides what kind of viewer content a string or a JSON payload holds and builds the matching
 * ContentType. Strings follow an optional hint or, without a usable one, are detected by trial;
 * payloads are told apart by their keys. Two ways of reading meet here: the strict
 * FlashcardSet::fromJson, used for strings, throws on the first defect, while the parse methods of
 * this class answer with unknown() or nothing and can drop bad entries. Diagram code is cleaned
 * when it was detected or came in a payload, but not when a hint named it.
 */
#include "VTViewerCore/ContentType.h"

#include "JsonAccess.h"
#include "VTViewerCore/VTViewerError.h"
#include "VTViewerCore/Yaml.h"

#include <QRegularExpression>

using nlohmann::json;

namespace {

QString jsonErrorText(const std::exception& error) {
    QString text = QString::fromUtf8(error.what());
    // nlohmann prefixes its messages with "[json.exception.<kind>] "
    static const QRegularExpression prefix(QStringLiteral(R"(^\[json\.exception\.[^\]]*\]\s*)"));
    return text.remove(prefix);
}

// Parses UTF-8 JSON; a syntax error becomes a VTViewerCore::DecodingError with the parser's description.
json parseJson(const QString& text) {
    try {
        return json::parse(text.toStdString());
    } catch (const json::exception& error) {
        throw VTViewerCore::DecodingError(jsonErrorText(error));
    }
}

// An empty object passes. A single value that isn't a string fails the whole object, even under a
// key that is not read later: {"front": "a", "back": "b", "n": 1} is refused.
bool isTextObject(const json& value) {
    if (!value.is_object())
        return false;
    for (const auto& item : value) {
        if (!item.is_string())
            return false;
    }
    return true;
}

// An empty list passes too, so it leads to an empty flashcard set rather than to unknown content.
bool isListOfTextObjects(const json& value) {
    if (!value.is_array())
        return false;
    for (const auto& item : value) {
        if (!isTextObject(item))
            return false;
    }
    return true;
}

// The pointer leads into object, so it must not be used after that tree is changed or destroyed.
const json* member(const json& object, const char* key) {
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The type is checked first because jsonaccess::text throws on a value that isn't a string. A
// missing key and a wrongly typed one look the same to the caller.
std::optional<QString> textMember(const json& object, const char* key) {
    const json* value = member(object, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return jsonaccess::text(*value);
}

// Drops an entry that lacks either side and keeps the rest, where FlashcardSet::fromJson would
// reject the whole set.
QList<Flashcard> cardsFromTextObjects(const json& list) {
    QList<Flashcard> cards;
    for (const auto& item : list) {
        auto front = textMember(item, "front");
        auto back = textMember(item, "back");
        if (front && back)
            cards.append(Flashcard(*front, *back));
    }
    return cards;
}

// A YAML sequence of mappings with front and back scalars; any other shape is an error.
QList<Flashcard> readFlashcardYaml(const QString& text) {
    const YamlNodePtr root = YamlReader::parseDocument(text.toUtf8());
    if (!root->isSequence())
        throw YamlError(root->isMapping() ? QStringLiteral("expected a list of flashcards, found a mapping")
                                          : QStringLiteral("expected a list of flashcards, found a scalar"));
    QList<Flashcard> cards;
    int index = 0;
    for (const YamlNodePtr& item : root->items()) {
        // Raised before it is used, so the error messages count flashcards from 1.
        ++index;
        if (!item->isMapping())
            throw YamlError(QStringLiteral("flashcard %1 is not a mapping").arg(index));
        QString sides[2];
        const char* keys[2] = {"front", "back"};
        for (int i = 0; i < 2; ++i) {
            const YamlNodePtr value = item->value(QLatin1String(keys[i]));
            if (!value)
                throw YamlError(QStringLiteral("flashcard %1 has no \"%2\"").arg(index).arg(QLatin1String(keys[i])));
            if (!value->isScalar())
                throw YamlError(
                    QStringLiteral("\"%2\" of flashcard %1 is not a text").arg(index).arg(QLatin1String(keys[i])));
            sides[i] = value->text();
        }
        cards.append(Flashcard(sides[0], sides[1]));
    }
    return cards;
}

bool isLineBreak(QChar c) {
    switch (c.unicode()) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x85:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

// Leaves line breaks out, unlike isBlankOrBreak, which cleanMermaidCode uses to trim the finished
// text.
bool isBlank(QChar c) {
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

bool isBlankOrBreak(QChar c) {
    const QChar::Category cat = c.category();
    return c == QLatin1Char('\t') || isLineBreak(c) || cat == QChar::Separator_Space || cat == QChar::Separator_Line ||
           cat == QChar::Separator_Paragraph;
}

// If every character matches, begin runs up to end, the second loop does nothing and the result is
// empty.
template <typename Pred> QString trimmed(const QString& s, Pred pred) {
    qsizetype begin = 0, end = s.size();
    while (begin < end && pred(s[begin]))
        ++begin;
    while (end > begin && pred(s[end - 1]))
        --end;
    return s.mid(begin, end - begin);
}

} // namespace

// Gives an empty string when the payload is a record instead of text, so callers needn't check the
// kind first.
QString ContentType::text() const {
    const QString* s = std::get_if<QString>(&m_payload);
    return s ? *s : QString();
}

QSize ContentType::defaultSize() const {
    switch (m_kind) {
    case Kind::mermaid:
        return {800, 600};
    case Kind::markdown:
        return {600, 700};
    case Kind::flashcards:
        return {700, 450};
    case Kind::quiz:
        return {700, 650};
    case Kind::image:
        return {600, 600};
    case Kind::unknown:
        break;
    }
    return {500, 400};
}

// Hinted markdown, mermaid and image text is taken as it stands. With a flashcardsData or quizData
// hint, text that can't be parsed is an error; without a usable hint, text that fits no known
// format ends as unknown().
ContentType ContentType::from(const QString& string, std::optional<ViewerType::Kind> typeHint) {
    using VK = ViewerType::Kind;
    if (typeHint == VK::markdown)
        return markdown(string);
    if (typeHint == VK::mermaid)
        return mermaid(string);
    if (typeHint == VK::image)
        return image(string);

    if (typeHint == VK::flashcardsData) {
        try {
            // The JSON error is discarded because the same text gets a second try as YAML. If that
            // fails as well, only the YAML error reaches the message.
            return flashcards(FlashcardSet::fromJson(parseJson(string)));
        } catch (const VTViewerCore::DecodingError&) {
        }
        try {
            return flashcards(FlashcardSet(QStringLiteral("Flashcards"), readFlashcardYaml(string)));
        } catch (const YamlError& error) {
            throw VTViewerError::invalidContent(QStringLiteral("Failed to parse flashcards as JSON or YAML: ") +
                                                error.description());
        }
    }

    if (typeHint == VK::quizData) {
        QString failure;
        try {
            const json root = parseJson(string);
            // Throws nothing for an object that lacks the quiz fields: parseQuiz then returns
            // unknown(), so the caller has to expect that kind even with a hint.
            if (root.is_object())
                return parseQuiz(root);
            if (root.is_array())
                failure =
                    VTViewerError::invalidContent(QStringLiteral("Failed to convert string to JSON object")).message();
            else
                failure = QStringLiteral("the JSON text is not an object or a list");
        } catch (const VTViewerCore::DecodingError& error) {
            failure = error.description();
        }
        throw VTViewerError::invalidContent(QStringLiteral("Failed to parse quiz as JSON: ") + failure);
    }

    // No usable hint: detect. Diagram keywords come first, wherever they appear.
    for (const char* keyword : {"flowchart TD", "graph TD", "sequenceDiagram", "classDiagram"}) {
        if (string.contains(QLatin1String(keyword)))
            return mermaid(cleanMermaidCode(string));
    }
    try {
        return flashcards(FlashcardSet::fromJson(parseJson(string)));
    } catch (const VTViewerCore::DecodingError&) {
    }
    try {
        QList<Flashcard> cards = readFlashcardYaml(string);
        // Without a hint, an empty list is too little to call the text flashcards. With the
        // flashcardsData hint the same list gives an empty set.
        if (!cards.isEmpty())
            return flashcards(FlashcardSet(QStringLiteral("Flashcards"), std::move(cards)));
    } catch (const YamlError&) {
    }
    return unknown();
}

// The keys are tried in a fixed order and the first usable one wins, so a payload with both
// mermaid and markdown text becomes mermaid. Text keys whose value isn't a string are passed over.
ContentType ContentType::from(const json& payload) {
    if (!payload.is_object())
        return unknown();
    if (auto code = textMember(payload, "mermaid"))
        return mermaid(cleanMermaidCode(*code));
    if (auto text = textMember(payload, "markdown"))
        return markdown(*text);
    if (const json* cards = member(payload, "flashcards")) {
        // An object settles the result here, even if parseFlashcardSet answers unknown(). Any
        // other unusable value lets quiz and image be tried next.
        if (cards->is_object())
            return parseFlashcardSet(*cards);
        if (isListOfTextObjects(*cards))
            return flashcards(FlashcardSet(QStringLiteral("Flashcards"), cardsFromTextObjects(*cards)));
    }
    if (const json* quizObject = member(payload, "quiz"); quizObject && quizObject->is_object())
        return parseQuiz(*quizObject);
    if (auto data = textMember(payload, "image"))
        return image(*data);
    return unknown();
}

ContentType ContentType::parseFlashcardSet(const json& object) {
    auto topic = textMember(object, "topic");
    const json* cards = member(object, "flashcards");
    if (!topic || !cards || !isListOfTextObjects(*cards))
        return unknown();
    return flashcards(FlashcardSet(*topic, cardsFromTextObjects(*cards)));
}

// A single list item that isn't an object makes the whole quiz unknown(). An object that
// parseQuestion rejects is merely left out, so the quiz may end with fewer questions than the
// list, or none.
ContentType ContentType::parseQuiz(const json& object) {
    auto topic = textMember(object, "topic");
    const json* list = member(object, "questions");
    if (!topic || !list || !list->is_array())
        return unknown();
    for (const auto& item : *list) {
        if (!item.is_object())
            return unknown();
    }
    QList<QuizQuestion> questions;
    for (const auto& item : *list) {
        if (auto question = parseQuestion(item))
            questions.append(std::move(*question));
    }
    return quiz(Quiz(*topic, std::move(questions)));
}

// Feedback comes in two shapes: an object keyed by option, whose values go through parseFeedback,
// or a list whose entries name their option and get a fixed message here. An empty object or list
// is accepted and leaves the question without feedback.
std::optional<QuizQuestion> ContentType::parseQuestion(const json& object) {
    auto question = textMember(object, "question");
    const json* options = member(object, "options");
    auto correctAnswer = textMember(object, "correct_answer");
    const json* feedbackValue = member(object, "feedback");
    if (!question || !options || !isTextObject(*options) || !correctAnswer || !feedbackValue)
        return std::nullopt;

    QMap<QString, QString> optionMap;
    for (const auto& [key, value] : options->items())
        optionMap.insert(QString::fromStdString(key), jsonaccess::text(value));

    QMap<QString, QuizFeedback> feedback;
    bool isMap = feedbackValue->is_object();
    if (isMap) {
        for (const auto& entry : *feedbackValue) {
            if (!isTextObject(entry)) {
                // An object is no list either, so clearing the flag leads to the last branch and
                // the question is rejected.
                isMap = false;
                break;
            }
        }
    }
    if (isMap) {
        for (const auto& [key, value] : feedbackValue->items()) {
            if (auto entry = parseFeedback(value))
                feedback.insert(QString::fromStdString(key), *entry);
        }
    } else if (isListOfTextObjects(*feedbackValue)) {
        for (const auto& entry : *feedbackValue) {
            auto option = textMember(entry, "option");
            auto status = textMember(entry, "status");
            auto explanation = textMember(entry, "explanation");
            if (!option || !status || !explanation)
                continue;
            // Entries with another status are skipped. insert replaces an existing key, so the
            // last entry for an option wins.
            if (*status == QLatin1String("correct"))
                feedback.insert(*option,
                                QuizFeedback(FeedbackStatus::correct, QStringLiteral("Correct!"), *explanation));
            else if (*status == QLatin1String("incorrect"))
                feedback.insert(*option,
                                QuizFeedback(FeedbackStatus::incorrect, QStringLiteral("Incorrect."), *explanation));
        }
    } else {
        return std::nullopt;
    }
    return QuizQuestion(*question, std::move(optionMap), *correctAnswer, std::move(feedback));
}

// Returns nothing on a defect, where QuizFeedback::fromJson throws; the caller then leaves out the
// feedback for that one option.
std::optional<QuizFeedback> ContentType::parseFeedback(const json& object) {
    auto status = textMember(object, "status");
    auto message = textMember(object, "message");
    auto explanation = textMember(object, "explanation");
    if (!status || !message || !explanation)
        return std::nullopt;
    const auto parsed = FeedbackStatusText::fromRawValue(*status);
    if (!parsed)
        return std::nullopt;
    return QuizFeedback(*parsed, *message, *explanation);
}

// Removes title attributes and commas at line ends, then joins the lines with \n, whichever break
// characters separated them before.
QString ContentType::cleanMermaidCode(const QString& code) {
    // The quoted part may span lines, and whitespace after it goes as well: title: "Flow" graph TD
    // becomes graph TD.
    static const QRegularExpression titleAttribute(QStringLiteral(R"(title:[\t\n\f\r\p{Z}]*"[^"]*"[\t\n\f\r\p{Z}]*)"));
    QString text = code;
    text.remove(titleAttribute);

    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isLineBreak(text[i])) {
            lines.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    // Adds what follows the last break; without any break this is the whole text.
    lines.append(text.mid(start));

    for (QString& line : lines) {
        const QString trimmedLine = trimmed(line, isBlank);
        // An even number of quotes means that the comma stands outside a quoted text: A["x"], has
        // two and loses its comma, while A["x, has one and keeps it. Lines that don't match keep
        // their indentation here.
        if (trimmedLine.endsWith(QLatin1Char(',')) && trimmedLine.count(QLatin1Char('"')) % 2 == 0)
            line = trimmed(trimmedLine.chopped(1), isBlank);
    }
    return trimmed(lines.join(QLatin1Char('\n')), isBlankOrBreak);
}
