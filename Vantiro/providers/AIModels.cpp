#include "providers/AIModels.h"

#include <QHash>

#include <algorithm>

size_t qHash(const AIModel& model, size_t seed) {
    return qHashMulti(seed, model.id, model.displayName, model.isSmall, model.isThinking, model.supportsCompletion);
}

namespace {

AIModel builtIn(const char* id, bool small, bool thinking) {
    return {QString::fromLatin1(id), QString::fromLatin1(id), small, thinking, true};
}

const QList<AIModel>& builtInTable(const QString& provider) {
    static const QList<AIModel> openai = {builtIn("gpt-5", false, false), builtIn("gpt-5-mini", true, false),
                                          builtIn("gpt-4.1", false, false), builtIn("gpt-4.1-mini", true, false),
                                          builtIn("gpt-4o", false, false)};
    static const QList<AIModel> anthropic = {builtIn("claude-sonnet-4-20250514", false, false),
                                             builtIn("claude-3-7-sonnet-20250219", false, false),
                                             builtIn("claude-3-5-haiku-20241022", true, false)};
    static const QList<AIModel> gemini = {
        builtIn("gemini-2.5-pro", false, false), builtIn("gemini-2.5-flash-lite", true, true),
        builtIn("gemini-2.5-flash", true, false), builtIn("gemini-2.0-flash", false, false)};
    static const QList<AIModel> none;
    if (provider == QLatin1String("openai"))
        return openai;
    if (provider == QLatin1String("anthropic"))
        return anthropic;
    if (provider == QLatin1String("gemini"))
        return gemini;
    return none;
}

} // namespace

AIModel AIModels::separator() {
    return {separatorId, QString(16, QChar(0x2500)), false, false, false};
}

QList<AIModel> AIModels::builtInModels(const QString& provider) {
    QList<AIModel> result;
    for (const AIModel& m : builtInTable(provider))
        if (m.supportsCompletion)
            result.append(m);
    return result;
}

QList<AIModel>& AIModels::openAIModels() {
    static QList<AIModel> list = builtInModels(QStringLiteral("openai"));
    return list;
}

QList<AIModel>& AIModels::anthropicModels() {
    static QList<AIModel> list = builtInModels(QStringLiteral("anthropic"));
    return list;
}

QList<AIModel>& AIModels::geminiModels() {
    static QList<AIModel> list = builtInModels(QStringLiteral("gemini"));
    return list;
}

QList<AIModel>* AIModels::storedModels(const QString& provider) {
    if (provider == QLatin1String("openai"))
        return &openAIModels();
    if (provider == QLatin1String("anthropic"))
        return &anthropicModels();
    if (provider == QLatin1String("gemini"))
        return &geminiModels();
    return nullptr;
}

QList<AIModel> AIModels::newerModels(const QString& provider) {
    const QList<AIModel>* stored = storedModels(provider);
    if (!stored)
        return {};
    const QList<AIModel> base = builtInModels(provider);
    QList<AIModel> kept;
    for (const AIModel& m : *stored) {
        const bool known = std::any_of(base.begin(), base.end(), [&](const AIModel& b) { return b.id == m.id; });
        const QString lowerId = m.id.toLower();
        if (known || !m.supportsCompletion ||
            !(lowerId.contains(QLatin1String("2025")) || lowerId.contains(QLatin1String("2026"))))
            continue;
        const QString name = m.displayName.toLower();
        const bool overlaps = std::any_of(base.begin(), base.end(), [&](const AIModel& b) {
            const QString other = b.displayName.toLower();
            return name == other || name.contains(other) || other.contains(name);
        });
        if (!overlaps)
            kept.append(m);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const AIModel& a, const AIModel& b) {
        if (a.isSmall != b.isSmall)
            return !a.isSmall;
        if (a.isThinking != b.isThinking)
            return !a.isThinking;
        return a.displayName < b.displayName;
    });
    return kept;
}

QList<AIModel> AIModels::models(const QString& provider) {
    QList<AIModel> rows = builtInModels(provider);
    const QList<AIModel> newer = newerModels(provider);
    if (!newer.isEmpty()) {
        rows.append(separator());
        rows.append(newer);
    }
    return rows;
}

QString AIModels::defaultModel(const QString& provider) {
    const QList<AIModel> rows = models(provider);
    auto first = [&](auto predicate, const char* fallback) {
        for (const AIModel& m : rows)
            if (predicate(m))
                return m.id;
        return QString::fromLatin1(fallback);
    };
    if (provider == QLatin1String("openai"))
        return first([](const AIModel& m) { return !m.isSmall && !m.isThinking; }, "gpt-4.1");
    if (provider == QLatin1String("anthropic"))
        return first([](const AIModel& m) { return m.isSmall; }, "claude-3-5-haiku-20241022");
    if (provider == QLatin1String("gemini"))
        return first([](const AIModel& m) { return m.isSmall; }, "gemini-2.5-flash");
    return {};
}
