#include "providers/APIKeyFormat.h"

#include "common/TextHelpers.h"

#include <QStringList>

namespace APIKeyFormat {
namespace {

struct KeyRule {
    const char* provider;
    QStringList prefixes;
    int minimumLength;
};

const QString openAIPrefix = QStringLiteral("sk-");
const QString openAIProjectPrefix = QStringLiteral("sk-proj-");
const QString anthropicPrefix = QStringLiteral("sk-ant-");
const QString geminiPrefix = QStringLiteral("AIza");

const KeyRule* ruleFor(const QString& provider) {
    static const KeyRule rules[] = {
        {"openai", {openAIPrefix, openAIProjectPrefix}, 20},
        {"anthropic", {anthropicPrefix}, 40},
        {"gemini", {geminiPrefix}, 35},
    };
    for (const KeyRule& rule : rules)
        if (provider == QLatin1String(rule.provider))
            return &rule;
    return nullptr;
}

bool isBlank(QChar c) {
    // Unicode white space and line breaks, including the separators QChar::isSpace leaves out.
    return c.isSpace() || c == QChar(0x0085) || c == QChar(0x2028) || c == QChar(0x2029);
}

QString trimmed(const QString& key) {
    qsizetype start = 0;
    qsizetype end = key.size();
    while (start < end && isBlank(key.at(start)))
        ++start;
    while (end > start && isBlank(key.at(end - 1)))
        --end;
    return key.mid(start, end - start);
}

} // namespace

bool isWellFormedAPIKey(const QString& key, const QString& provider) {
    const QString text = trimmed(key);
    if (text.isEmpty())
        return false;
    const KeyRule* rule = ruleFor(provider);
    if (!rule)
        return false;
    bool prefixed = false;
    for (const QString& prefix : rule->prefixes)
        prefixed = prefixed || text.startsWith(prefix);
    return prefixed && focustext::graphemeCount(text) >= rule->minimumLength;
}

QString malformedKeyMessage(const QString& key, const QString& provider) {
    if (trimmed(key).isEmpty())
        return QStringLiteral("Please enter an API key");
    if (provider == QLatin1String("openai"))
        return QStringLiteral("Invalid format. OpenAI keys start with '%1' or '%2'")
            .arg(openAIPrefix, openAIProjectPrefix);
    if (provider == QLatin1String("anthropic"))
        return QStringLiteral("Invalid format. Anthropic keys start with '%1'").arg(anthropicPrefix);
    if (provider == QLatin1String("gemini"))
        return QStringLiteral("Invalid format. Gemini keys start with '%1'").arg(geminiPrefix);
    return QStringLiteral("Invalid API key format");
}

} // namespace APIKeyFormat
