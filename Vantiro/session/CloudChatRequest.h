#pragma once

#include "providers/AnthropicProvider.h"
#include "providers/CloudProviderProtocol.h"
#include "providers/GeminiProvider.h"
#include "providers/OpenAIProvider.h"
#include "session/Interaction.h"
#include "session/LocalConversationManager.h"
#include "session/Response.h"

#include "platform/HttpClient.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class ToolsConfigManager;
class UserSettings;

// The service hosts a turn talks to; tests point them at a loopback server.
struct ProviderEndpoints {
    QString openAIHost = OpenAIProvider::defaultHost;
    QString anthropicHost = AnthropicProvider::defaultHost;
    QString geminiHost = GeminiProvider::defaultHost;
};

// One assistant turn: records the request in the conversation of its source, sends the
// conversation with the system prompt and the configured tools to the selected provider, and
// answers with exactly one Response. Never throws towards the caller. Lives on the main thread;
// turns run one after another, so a turn's store steps always work on its own source.
class CloudChatRequest : public QObject {
    Q_OBJECT
public:
    using StatusCallback = std::function<void(const QString&)>;

    static inline const QString toolFallbackText = QStringLiteral("Tool executed successfully.");
    static inline const QString errorPrefix = QStringLiteral("I encountered an error: ");

    CloudChatRequest(UserSettings& userSettings, LocalConversationManager& conversationManager,
                     QObject* parent = nullptr);
    CloudChatRequest(UserSettings& userSettings, LocalConversationManager& conversationManager,
                     ToolsConfigManager& tools, ProviderEndpoints endpoints, HttpClient& client,
                     QObject* parent = nullptr);

    QCoro::Task<Response> send(Interaction interaction, StatusCallback onStatus = {});

    // Throws AIError::invalidAPIKey for an unknown provider setting or a missing key.
    std::unique_ptr<CloudProviderProtocol> makeProvider();
    QString systemPrompt();
    QCoro::Task<Response> textResponse(ProviderReply reply);
    static Response errorResponse(const QString& message);
    static Response errorResponse(const std::exception& error);

    QCoro::Task<Response> handleToolCalls(QList<ToolCall> toolCalls, Interaction interaction, StatusCallback onStatus);
    static std::optional<QString> toolResultText(const QString& name, const JsonValue& arguments);
    QCoro::Task<Response> toolResponse(ToolCall call, ProviderReply reply);
    QCoro::Task<Response> handleWebSearch(QList<ToolCall> toolCalls, Interaction interaction, StatusCallback onStatus);

    static bool isSearchCall(const ToolCall& call);
    // The image note appended to a prompt whose image the model cannot take.
    static QString imageNote(const QString& modelName);
    // "HH:mm XXX" of the given moment: hours, minutes and the UTC offset ("+02:00", or "Z").
    static QString timeWithOffset(const QDateTime& moment);

    UserSettings& userSettings;
    LocalConversationManager& conversationManager;

signals:
    void turnFinished();

private:
    QCoro::Task<Response> runTurn(Interaction interaction, StatusCallback onStatus);

    ToolsConfigManager& m_tools;
    ProviderEndpoints m_endpoints;
    HttpClient& m_client;
    bool m_busy = false;
};
