/*
 * Declares the provider that talks to Anthropic's Messages API behind the common
 * CloudProviderProtocol interface. sendMessage is the way in for a turn. The public steps beside
 * it split the work: convertMessage makes JSON of one chat message, buildRequest takes the
 * converted messages, and parseResponse makes a ProviderReply of a reply body.
 */
#pragma once

#include "providers/CloudProviderProtocol.h"

#include "platform/HttpClient.h"

// Messages with typed content blocks.
class AnthropicProvider final : public CloudProviderProtocol {
public:
    static inline const QString defaultHost = QStringLiteral("https://api.anthropic.com");
    static inline const QString messagesPath = QStringLiteral("/v1/messages");
    static inline const QString apiVersion = QStringLiteral("2023-06-01");
    static constexpr int maxTokens = 4096;
    static constexpr double temperature = 0.2;

    // defaultHost is not applied by itself: baseURL has no default argument, so the caller has to
    // pass an address.
    AnthropicProvider(QString apiKey, QString model, QString baseURL, HttpClient& client = HttpClient::shared());

    QCoro::Task<ProviderReply> sendMessage(QList<ChatMessage> messages, std::optional<QString> systemPrompt,
                                           QList<ToolDefinition> tools) override;
    QString displayName() const override { return QStringLiteral("Anthropic (") + m_model + QStringLiteral(")"); }
    QString providerName() const override { return QStringLiteral("Anthropic"); }
    QString modelName() const override { return m_model; }
    bool supportsImages() const override;

    HttpRequest buildRequest(const JsonValue& messages, const std::optional<QString>& systemPrompt,
                             const QList<ToolDefinition>& tools) const;
    // None when the message has nothing to send.
    static std::optional<JsonValue> convertMessage(const ChatMessage& message);
    static ProviderReply parseResponse(const QByteArray& body);
    static std::optional<ToolCall> parseToolUse(const JsonValue& block);
    static std::optional<TokenUsage> parseUsage(const JsonValue& usage);

private:
    const QString m_apiKey;
    const QString m_model;
    const QString m_baseURL;
    // Held by reference and not owned, so the client must outlive the provider.
    HttpClient& m_client;
};
