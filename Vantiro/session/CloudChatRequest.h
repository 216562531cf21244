#pragma once

#include <stdexcept>

#include "providers/AIModelService.h"
#include "providers/AnthropicProvider.h"
#include "providers/BraveAPIClient.h"
#include "providers/CloudProviderProtocol.h"
#include "providers/GeminiProvider.h"
#include "providers/GoogleSearchAPIClient.h"
#include "providers/OpenAIProvider.h"
#include "providers/TavilyAPIClient.h"
#include "session/Interaction.h"
#include "session/LocalConversationManager.h"
#include "session/Response.h"
#include "speech/ElevenLabsVoiceManager.h"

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

// The keyring holding the API key does not let the key be read: the turn says why, not that the
// key is invalid.
struct KeyringUnreadableError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The keyring is locked (or cannot be reached).
struct KeyringLockedError : KeyringUnreadableError {
    KeyringLockedError()
        : KeyringUnreadableError(
              "The keyring is locked, so the API key cannot be read. Unlock the keyring and try again.") {}
};

// The keyring did not answer within the reader's limit (busy, or held by a prompt): a locked one
// answers at once.
struct KeyringNoAnswerError : KeyringUnreadableError {
    KeyringNoAnswerError()
        : KeyringUnreadableError("The keyring did not answer, so the API key cannot be read. Try again in a moment.") {}
};

// The service hosts the program talks to: the turns, the key checks of onboarding and of the
// settings panes, and the speech output. `VantiroService::endpointsFromDefaults` makes them from the
// settings; tests point them at a loopback server.
struct ProviderEndpoints {
    QString openAIHost = OpenAIProvider::defaultHost;
    QString anthropicHost = AnthropicProvider::defaultHost;
    QString geminiHost = GeminiProvider::defaultHost;
    QString tavilyHost = QString::fromLatin1(TavilyAPIClient::defaultBaseURL);
    QString braveHost = QString::fromLatin1(BraveAPIClient::defaultBaseURL);
    QString googleHost = QString::fromLatin1(GoogleSearchAPIClient::defaultBaseURL);
    QString elevenLabsHost = QString::fromLatin1(ElevenLabsVoiceManager::defaultBaseURL); // its version-1 base

    AIModelService::Hosts modelHosts() const { return {openAIHost, anthropicHost, geminiHost}; }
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
    static inline const QString searchErrorPrefix = QStringLiteral("Search error: ");
    // Appended to the rerun's system prompt for Anthropic models, so they answer instead of searching again.
    static inline const QString searchCompletedNotice = QStringLiteral(
        "\n\nIMPORTANT: When search results are already provided in the user's message, do not attempt to use web "
        "search tools. The search has already been completed. Use the available tools as appropriate for the user's "
        "request, or respond with text directly. DO NOT call web_search again - it is not available and not needed.");
    static constexpr int searchResultCount = 5;

    CloudChatRequest(UserSettings& userSettings, LocalConversationManager& conversationManager,
                     QObject* parent = nullptr);
    CloudChatRequest(UserSettings& userSettings, LocalConversationManager& conversationManager,
                     ToolsConfigManager& tools, ProviderEndpoints endpoints, HttpClient& client,
                     QObject* parent = nullptr);

    QCoro::Task<Response> send(Interaction interaction, StatusCallback onStatus = {});

    // Throws AIError::invalidAPIKey for an unknown provider setting or a missing key, and
    // KeyringLockedError when the keyring does not let the key be read (KeyringNoAnswerError when
    // it did not answer in time).
    // The key is read off the GUI thread.
    QCoro::Task<std::unique_ptr<CloudProviderProtocol>> makeProvider();
    QString systemPrompt();
    // The same rendered on the thread pool, as a turn renders it.
    QCoro::Task<QString> systemPromptInBackground();
    QCoro::Task<Response> textResponse(ProviderReply reply);
    static Response errorResponse(const QString& message);
    static Response errorResponse(const std::exception& error);

    QCoro::Task<Response> handleToolCalls(QList<ToolCall> toolCalls, Interaction interaction, StatusCallback onStatus);
    static std::optional<QString> toolResultText(const QString& name, const JsonValue& arguments);
    QCoro::Task<Response> toolResponse(ToolCall call, ProviderReply reply);
    QCoro::Task<Response> handleWebSearch(QList<ToolCall> toolCalls, Interaction interaction, StatusCallback onStatus);
    // The results text of the first search service with a stored key; empty when none has one.
    // A failing service gives "Search error: " and its message.
    QCoro::Task<QString> performSearch(QList<ToolCall> toolCalls);

    // The results texts built from each service's reply.
    static QString searchResultsText(const QString& query, const TavilySearchResponse& reply);
    static QString searchResultsText(const QString& query, const BraveSearchResponse& reply);
    static QString searchResultsText(const QString& query, const GoogleSearchResponse& reply);

    static bool isSearchCall(const ToolCall& call);
    // The image note appended to a prompt whose image the model cannot take.
    static QString imageNote(const QString& modelName);
    // "HH:mm XXX" of the given moment: hours, minutes and the UTC offset ("+02:00", or "Z").
    static QString timeWithOffset(const QDateTime& moment);

    UserSettings& userSettings;
    LocalConversationManager& conversationManager;

Q_SIGNALS:
    void turnFinished();

private:
    struct SystemValues {
        QString persona, profile, date, time, location;
    };
    SystemValues systemValues();
    QCoro::Task<Response> runTurn(Interaction interaction, StatusCallback onStatus);
    // None when no search service has a key.
    QCoro::Task<std::optional<QString>> searchWithFirstService(QString query);

    ToolsConfigManager& m_tools;
    ProviderEndpoints m_endpoints;
    HttpClient& m_client;
    bool m_busy = false;
};
