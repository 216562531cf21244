#pragma once

#include <QList>
#include <QString>

#include <cstddef>

// One selectable language model. The pickers and the model settings know a model by its id alone.
struct AIModel {
    QString id;
    QString displayName;
    bool isSmall = false;
    bool isThinking = false;
    bool supportsCompletion = false;

    bool operator==(const AIModel&) const = default;
};

size_t qHash(const AIModel& model, size_t seed = 0);

// The model catalogue: built-in lists per provider ("openai", "anthropic", "gemini") and the lists the
// model-list service stored after its last fetch. Main thread only.
class AIModels {
public:
    AIModels() = delete;

    static inline const QString separatorId = QStringLiteral("__separator__newer__");
    static AIModel separator();

    static QList<AIModel> builtInModels(const QString& provider);
    static QList<AIModel> newerModels(const QString& provider);
    static QList<AIModel> models(const QString& provider);
    static QString defaultModel(const QString& provider);

    // The stored lists; only the model-list service writes them.
    static QList<AIModel>& openAIModels();
    static QList<AIModel>& anthropicModels();
    static QList<AIModel>& geminiModels();
    // The stored list of a provider, or none for any other provider text.
    static QList<AIModel>* storedModels(const QString& provider);
};
