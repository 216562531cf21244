/*
 * Declares the provider that speaks the chat completions format over a shared or injected
 * HttpClient. sendMessage is the entry point; the static conversion and parsing steps depend on
 * their arguments alone and can be called without a provider.
 */
#pragma once

#include "providers/CloudProviderProtocol.h"

#include "platform/HttpClient.h"

// Chat completions.
class OpenAIProvider final : public CloudProviderProtocol {
public:
    static inline const QString defaultHost = QStringLiteral("https://api.openai.com");
    static inline const QString chatCompletionsPath = QStringLiteral("/v1/chat/completions");

    // baseURL is the complete endpoint: requests are posted to it as it stands, without
    // chatCompletionsPath being added.
    OpenAIProvider(QString apiKey, QString model, QString baseURL, HttpClient& client = HttpClient::shared());

    QCoro::Task<ProviderReply> sendMessage(QList<ChatMessage> messages, std::optional<QString> systemPrompt,
                                           QList<ToolDefinition> tools) override;
    QString displayName() const override { return QStringLiteral("OpenAI (") + m_model + QStringLiteral(")"); }
    QString providerName() const override { return QStringLiteral("OpenAI"); }
    QString modelName() const override { return m_model; }
    bool supportsImages() const override;

    double temperature() const;
    HttpRequest buildRequest(const JsonValue& messages, const std::optional<QString>& systemPrompt,
                             const QList<ToolDefinition>& tools) const;
    static JsonValue convertMessage(const ChatMessage& message);
    static ProviderReply parseResponse(const QByteArray& body);
    static std::optional<ToolCall> parseToolCall(const JsonValue& entry);
    static std::optional<TokenUsage> parseUsage(const JsonValue& usage);

private:
    // Const because the worker thread reads these while a request is being built.
    const QString m_apiKey;
    const QString m_model;
    const QString m_baseURL;
    // Held by reference, not owned: the client must outlive the provider.
    HttpClient& m_client;
};
