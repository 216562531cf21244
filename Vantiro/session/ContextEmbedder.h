#pragma once

#include "providers/ProviderReply.h"
#include "session/Interaction.h"

#include <QDateTime>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <utility>

// Renders the two prompts a model receives from the Mustache templates, and prints the framed
// console blocks of a turn. Stateless apart from a once-per-run status flag.
class ContextEmbedder {
public:
    static const QString fallbackSystemPrompt;
    static inline const QString fallbackUserTemplate = QStringLiteral("query: {{said}}");
    static inline const QString userFile = QStringLiteral("user.md");
    static inline const QString systemFile = QStringLiteral("system.md");

    // Bounds of a template (besides the size cap of every support file): sections nested at most
    // this deep, and a rendering at most this many bytes larger than twice its values (counted
    // HTML-escaped). A template past one is replaced by the shipped copy of its file, and the
    // console says why once.
    static constexpr int maxSectionDepth = 16;
    static constexpr qint64 outputAllowance = 1024 * 1024;

    static QString userTemplate();
    // Empty text when the template does not compile or render.
    static QString userPrompt(const Interaction& interaction);
    static QString systemTemplate(const std::optional<QString>& provider = std::nullopt);
    static QString systemPrompt(const QString& persona, const QString& profile, const QString& date,
                                const QString& time, const QString& location,
                                const std::optional<QString>& provider = std::nullopt);
    // The same rendered on the thread pool; the awaiting coroutine resumes on its own thread.
    static QCoro::Task<QString> userPromptInBackground(Interaction interaction);
    static QCoro::Task<QString> systemPromptInBackground(QString persona, QString profile, QString date, QString time,
                                                         QString location,
                                                         std::optional<QString> provider = std::nullopt);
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

    // The status line and the bound lines are printed once per run; tests start a new "run".
    static void resetTemplateStatusForTesting();

private:
    // The file the system template came from, and its text.
    static std::pair<QString, QString> systemTemplateFrom(const std::optional<QString>& provider);
};
