/*
 * Declares the Gemini provider behind the common CloudProviderProtocol interface. sendMessage is
 * the asynchronous way in. Message conversion and reply parsing are static and work from their
 * arguments alone, while buildRequest and the model queries are const members that depend on the
 * configured model.
 */
#pragma once

#include "providers/CloudProviderProtocol.h"

#include "platform/HttpClient.h"

// generateContent with typed parts. The key travels in a header, never in the address, so it
// cannot end up in logs or error texts.
class GeminiProvider final : public CloudProviderProtocol {
public:
    static inline const QString defaultHost = QStringLiteral("https://generativelanguage.googleapis.com");
    static constexpr double temperature = 0.1;
    static constexpr int maxOutputTokens = 2048;

    // host is just the scheme and server; the constructor appends the API path, the model id and
    // the method name.
    GeminiProvider(QString apiKey, QString model, const QString& host = defaultHost,
                   HttpClient& client = HttpClient::shared());

    QCoro::Task<ProviderReply> sendMessage(QList<ChatMessage> messages, std::optional<QString> systemPrompt,
                                           QList<ToolDefinition> tools) override;
    QString displayName() const override { return QStringLiteral("Google (") + m_model + QStringLiteral(")"); }
    QString providerName() const override { return QStringLiteral("Google"); }
    QString modelName() const override { return m_model; }
    bool supportsImages() const override;

    // The complete generateContent address for this model, not only the host.
    QString baseURL() const { return m_baseURL; }
    bool supportsThinking() const;
    bool isSpeedOptimized() const;
    // The "thinkingConfig" object, or none when the request carries none.
    std::optional<JsonValue> thinkingConfig() const;

    HttpRequest buildRequest(const JsonValue& contents, const std::optional<QString>& systemPrompt,
                             const QList<ToolDefinition>& tools) const;
    static JsonValue convertMessage(const ChatMessage& message);
    static JsonValue functionDeclaration(const ToolDefinition& tool);
    static QString functionName(const QString& resultId);
    static ProviderReply parseResponse(const QByteArray& body);
    static std::optional<ToolCall> parseFunctionCall(const JsonValue& call);
    static std::optional<TokenUsage> parseUsage(const JsonValue& usage);

private:
    const QString m_apiKey;
    const QString m_model;
    // Must stay declared after m_model: members are initialised in declaration order, and this one
    // is built from m_model.
    const QString m_baseURL;
    // Not owned; it has to outlive the provider and any sendMessage still running.
    HttpClient& m_client;
};
