#include "session/ContextEmbedder.h"

#include "common/ErrorText.h"
#include "common/ApplicationSupportManager.h"

#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "platform/Console.h"

#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QStringDecoder>

#include <kainjow/mustache.hpp>

#include <atomic>
#include <vector>

namespace {

std::atomic<bool> templateStatusLogged{false};

using Values = std::vector<std::pair<const char*, QString>>;

// Renders with the engine's defaults: "{{ }}" escapes HTML, "{{{ }}}" does not, unknown keys
// render as nothing. Returns none and the engine's message on a compile or render failure.
std::optional<QString> render(const QString& templateText, const Values& values, QString& error) {
    kainjow::mustache::mustache engine(templateText.toStdString());
    if (!engine.is_valid()) {
        error = QString::fromStdString(engine.error_message());
        return std::nullopt;
    }
    kainjow::mustache::data data;
    for (const auto& [key, value] : values)
        data.set(key, value.toStdString());
    const std::string result = engine.render(data);
    if (!engine.is_valid()) {
        error = QString::fromStdString(engine.error_message());
        return std::nullopt;
    }
    return QString::fromStdString(result);
}

std::optional<QString> readSupportFile(const QString& name) {
    return ApplicationSupportManager::shared().readFile(name);
}

bool bundledResourceReads(const QString& baseName) {
    const std::optional<QString> path = AppPaths::resource(baseName, QStringLiteral("md"));
    if (!path)
        return false;
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(file.readAll());
    return !decoder.hasError();
}

QString readableValue(const JsonValue& value) {
    return value.is_string() ? qstr(value) : qstr(value.dump());
}

void printToolCall(const ToolCall& call) {
    Console::line(call.name + QStringLiteral(":"));
    const JsonValue& args = call.arguments;
    const auto textArgument = [&args](const char* key) {
        if (const auto it = args.find(key); it != args.end() && it->is_string())
            Console::line(qstr(*it));
    };
    const auto objectArgument = [&args](const char* key) {
        if (const auto it = args.find(key); it != args.end() && it->is_object())
            Console::line(qstr(it->dump()));
    };
    const QString& name = call.name;
    if (name == QStringLiteral("write") || name == QStringLiteral("speak")) {
        textArgument("text");
    } else if (name == QStringLiteral("diagram") || name == QStringLiteral("create_diagram")) {
        textArgument("diagramCode");
    } else if (name == QStringLiteral("note") || name == QStringLiteral("add_note")) {
        textArgument("content");
    } else if (name == QStringLiteral("flashcards") || name == QStringLiteral("create_flashcards")) {
        objectArgument("flashcard_data");
    } else if (name == QStringLiteral("quiz") || name == QStringLiteral("create_quiz")) {
        objectArgument("quiz_data");
    } else if (args.is_object()) {
        for (auto it = args.begin(); it != args.end(); ++it)
            Console::line(qstr(it.key()) + QStringLiteral(": ") + readableValue(it.value()));
    }
}

} // namespace

QString ContextEmbedder::mediumDate(const QDateTime& moment) {
    const QLocale locale;
    // Qt knows long and short date formats; the medium one is the long one with abbreviated
    // month names and without the weekday.
    QString format = locale.dateFormat(QLocale::LongFormat);
    format.remove(QRegularExpression(QStringLiteral("dddd[,.]?\\s*")));
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    format = format.trimmed();
    while (format.endsWith(QLatin1Char(',')))
        format.chop(1);
    return locale.toString(moment.date(), format);
}

QString ContextEmbedder::shortTime(const QDateTime& moment) {
    return QLocale().toString(moment.time(), QLocale::ShortFormat);
}

QString ContextEmbedder::userTemplate() {
    if (std::optional<QString> text = readSupportFile(QStringLiteral("user.md")))
        return *text;
    Console::line(QStringLiteral("❌ CRITICAL: user.md template not found - configuration system failure"));
    Console::line(QStringLiteral("❌ This should never happen since file is copied from bundle on startup"));
    return fallbackUserTemplate;
}

QString ContextEmbedder::userPrompt(const Interaction& interaction) {
    const QString templateText = userTemplate();
    const QDateTime now = Clock::shared().now();
    const Values values = {
        {"said", interaction.said},
        {"selected", interaction.selected.value_or(QString())},
        {"context", interaction.context.value_or(QString())},
        {"search", interaction.search.value_or(QString())},
        {"app", interaction.app.value_or(QString())},
        {"window", interaction.window.value_or(QString())},
        {"date", mediumDate(now)},
        {"time", shortTime(now)},
    };
    QString error;
    if (std::optional<QString> prompt = render(templateText, values, error))
        return *prompt;
    Console::line(QStringLiteral("⚠️ ContextEmbedder: User prompt Mustache template rendering failed: ") + error);
    return {};
}

QString ContextEmbedder::systemTemplate(const std::optional<QString>& provider) {
    if (provider) {
        if (auto text = readSupportFile(QStringLiteral("system-") + provider->toLower() + QStringLiteral(".md")))
            return *text;
    }
    if (auto text = readSupportFile(QStringLiteral("system.md")))
        return *text;
    Console::line(QStringLiteral(
        "⚠️ ContextEmbedder: Failed to load system.md from Application Support and bundle, using fallback"));
    return fallbackSystemPrompt;
}

QString ContextEmbedder::systemPrompt(const QString& persona, const QString& profile, const QString& date,
                                      const QString& time, const QString& location,
                                      const std::optional<QString>& provider) {
    if (!templateStatusLogged.exchange(true))
        logTemplateStatus();
    const QString templateText = systemTemplate(provider);
    const QDateTime now = Clock::shared().now();
    const QString dateValue = date.isEmpty() ? mediumDate(now) : date;
    const QString timeValue = time.isEmpty() ? shortTime(now) : time;
    const Values values = {
        {"persona", persona}, {"profile", profile}, {"date", dateValue}, {"time", timeValue}, {"location", location}};
    QString error;
    if (std::optional<QString> prompt = render(templateText, values, error))
        return *prompt;
    Console::line(QStringLiteral("⚠️ ContextEmbedder: System prompt Mustache template rendering failed: ") + error);
    QString plain = templateText;
    plain.replace(QStringLiteral("{{persona}}"), persona);
    plain.replace(QStringLiteral("{{profile}}"), profile);
    plain.replace(QStringLiteral("{{date}}"), dateValue);
    plain.replace(QStringLiteral("{{time}}"), timeValue);
    plain.replace(QStringLiteral("{{location}}"), location);
    return plain;
}

std::pair<bool, bool> ContextEmbedder::logTemplateStatus() {
    const bool system = bundledResourceReads(QStringLiteral("system"));
    const bool user = bundledResourceReads(QStringLiteral("user"));
    if (!system || !user) {
        const auto mark = [](bool ok) { return ok ? QStringLiteral("✅") : QStringLiteral("❌"); };
        Console::line(QStringLiteral("⚠️ ContextEmbedder: Template loading status - System: ") + mark(system) +
                      QStringLiteral(", User: ") + mark(user));
    }
    return {system, user};
}

void ContextEmbedder::logRequest(const QString& providerName, const QString& modelName, qsizetype messageCount,
                                 const QString& prompt, bool hasImage) {
    Console::line(QStringLiteral("provider: ") + providerName + QStringLiteral(" ( ") + modelName +
                  QStringLiteral(" ) (") + QString::number(messageCount) + QStringLiteral(" messages)"));
    Console::line(QStringLiteral("=============== REQUEST ================"));
    Console::line(prompt);
    if (hasImage)
        Console::line(QStringLiteral("image: [base64 png data]"));
    Console::line(QStringLiteral("======================================="));
}

void ContextEmbedder::logResponse(const ProviderReply& reply) {
    if (reply.toolCalls && !reply.toolCalls->isEmpty()) {
        Console::line(QString());
        Console::line(QStringLiteral("=============== TOOL CALL ==============="));
        for (const ToolCall& call : *reply.toolCalls)
            printToolCall(call);
        Console::line(QStringLiteral("========================================"));
        Console::line(QString());
        return;
    }
    if (!reply.text || reply.text->isEmpty())
        return;
    Console::line(QString());
    Console::line(QStringLiteral("=============== RESPONSE ==============="));
    Console::line(*reply.text);
    if (reply.image && !reply.image->isEmpty())
        Console::line(QStringLiteral("image: [base64 png data]"));
    Console::line(QStringLiteral("======================================"));
    Console::line(QString());
}

void ContextEmbedder::logError(const std::exception& error) {
    logError(errorMessage(error));
}

void ContextEmbedder::logError(const QString& message) {
    Console::line(QString());
    Console::line(QStringLiteral("=============== ERROR ================"));
    Console::line(message);
    Console::line(QStringLiteral("======================================"));
}

void ContextEmbedder::resetTemplateStatusForTesting() {
    templateStatusLogged.store(false);
}
