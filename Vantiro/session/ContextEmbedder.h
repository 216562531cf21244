#pragma once

#include "providers/ProviderReply.h"
#include "session/Interaction.h"

#include <QDateTime>
#include <QString>

#include <exception>
#include <optional>
#include <utility>

// Renders the two prompts a model receives from the Mustache templates, and prints the framed
// console blocks of a turn. Stateless apart from a once-per-run status flag.
class ContextEmbedder {
public:
    static const QString fallbackSystemPrompt;
    static inline const QString fallbackUserTemplate = QStringLiteral("query: {{said}}");

    static QString userTemplate();
    // Empty text when the template does not compile or render.
    static QString userPrompt(const Interaction& interaction);
    static QString systemTemplate(const std::optional<QString>& provider = std::nullopt);
    static QString systemPrompt(const QString& persona, const QString& profile, const QString& date,
                                const QString& time, const QString& location,
                                const std::optional<QString>& provider = std::nullopt);
    // Whether the application's own copies of system.md and user.md read.
    static std::pair<bool, bool> logTemplateStatus();

    static void logRequest(const QString& providerName, const QString& modelName, qsizetype messageCount,
                           const QString& prompt, bool hasImage);
    static void logResponse(const ProviderReply& reply);
    static void logError(const std::exception& error);
    static void logError(const QString& message);

    // The user's locale: medium date style ("Mar 1, 2024") and short time style.
    static QString mediumDate(const QDateTime& moment);
    static QString shortTime(const QDateTime& moment);

    // The status line is printed once per run; tests start a new "run".
    static void resetTemplateStatusForTesting();
};
