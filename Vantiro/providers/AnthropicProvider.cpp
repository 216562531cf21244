#include "providers/AnthropicProvider.h"

#include "common/AIError.h"
#include "providers/ProviderExchange.h"

#include "platform/Clock.h"

#include <algorithm>

using namespace ProviderExchange;

AnthropicProvider::AnthropicProvider(QString apiKey, QString model, QString baseURL, HttpClient& client)
    : m_apiKey(std::move(apiKey)), m_model(std::move(model)), m_baseURL(std::move(baseURL)), m_client(client) {}

bool AnthropicProvider::supportsImages() const {
    static const QStringList vision = {QStringLiteral("claude-3-opus"), QStringLiteral("claude-3-sonnet"),
                                       QStringLiteral("claude-3-haiku"), QStringLiteral("claude-3-5-sonnet"),
                                       QStringLiteral("claude-3-5-haiku")};
    const QString id = m_model.toLower();
    return std::any_of(vision.begin(), vision.end(), [&id](const QString& part) { return id.contains(part); });
}

QCoro::Task<ProviderReply> AnthropicProvider::sendMessage(QList<ChatMessage> messages,
                                                          std::optional<QString> systemPrompt,
                                                          QList<ToolDefinition> tools) {
    // The provider outlives the wait: its caller awaits this task.
    const auto building = requestInBackground(
        [this, messages = std::move(messages), systemPrompt = std::move(systemPrompt), tools = std::move(tools)] {
            JsonValue converted = JsonValue::array();
            for (const ChatMessage& message : messages) {
                if (auto object = convertMessage(message))
                    converted.push_back(std::move(*object));
            }
            return buildRequest(converted, systemPrompt, tools);
        });
    HttpRequest request = co_await building;
    const QByteArray body =
        co_await perform(m_client, std::move(request), QStringLiteral("Anthropic API error "), m_apiKey);
    co_return parseResponse(body);
}

HttpRequest AnthropicProvider::buildRequest(const JsonValue& messages, const std::optional<QString>& systemPrompt,
                                            const QList<ToolDefinition>& tools) const {
    JsonValue body = JsonValue::object();
    body["model"] = utf8(m_model);
    body["max_tokens"] = maxTokens;
    body["messages"] = messages;
    body["temperature"] = temperature;
    if (systemPrompt)
        body["system"] = utf8(*systemPrompt);
    if (!tools.isEmpty()) {
        JsonValue definitions = JsonValue::array();
        for (const ToolDefinition& tool : tools)
            definitions.push_back(tool.anthropicFormat());
        body["tools"] = std::move(definitions);
    }
    return jsonPost(m_baseURL, {{"x-api-key", m_apiKey.toUtf8()}, {"anthropic-version", apiVersion.toUtf8()}}, body);
}

std::optional<JsonValue> AnthropicProvider::convertMessage(const ChatMessage& message) {
    JsonValue out = JsonValue::object();
    out["role"] = utf8(message.role);
    if (message.toolResultId) {
        out["content"] = JsonValue::array(
            {{{"type", "tool_result"}, {"tool_use_id", utf8(*message.toolResultId)}, {"content", utf8(message.text)}}});
    } else if (message.tool) {
        const QString text = message.text.isEmpty() ? QStringLiteral("I'll help you with that.") : message.text;
        QString id = message.tool->id;
        if (id.isEmpty())
            id = QStringLiteral("toolu_") +
                 UuidSource::shared().next().toString(QUuid::WithoutBraces).toUpper().left(12);
        out["content"] = JsonValue::array({{{"type", "text"}, {"text", utf8(text)}},
                                           {{"type", "tool_use"},
                                            {"id", utf8(id)},
                                            {"name", utf8(message.tool->name)},
                                            {"input", toolArguments(*message.tool)}}});
    } else if (message.image && !message.image->isEmpty()) {
        JsonValue blocks = JsonValue::array();
        if (!message.text.isEmpty())
            blocks.push_back({{"type", "text"}, {"text", utf8(message.text)}});
        blocks.push_back(
            {{"type", "image"},
             {"source",
              {{"type", "base64"}, {"media_type", "image/png"}, {"data", utf8(imageBase64(*message.image))}}}});
        out["content"] = std::move(blocks);
    } else if (!message.text.isEmpty()) {
        out["content"] = utf8(message.text);
    } else {
        return std::nullopt;
    }
    return out;
}

ProviderReply AnthropicProvider::parseResponse(const QByteArray& body) {
    const JsonValue json = replyObject(body);
    const auto content = json.find("content");
    if (content == json.end() || !content->is_array() ||
        !std::all_of(content->begin(), content->end(), [](const JsonValue& v) { return v.is_object(); }))
        throw AIError::invalidResponse();

    ProviderReply reply;
    for (const auto& block : *content) {
        const auto type = block.find("type");
        if (type == block.end() || !type->is_string())
            continue;
        if (*type == "text") {
            const auto text = block.find("text");
            reply.text = text != block.end() && text->is_string() ? std::optional<QString>(qstr(*text)) : std::nullopt;
        } else if (*type == "tool_use") {
            if (!reply.toolCalls)
                reply.toolCalls.emplace();
            if (auto call = parseToolUse(block))
                reply.toolCalls->append(std::move(*call));
        }
    }
    if (const auto usage = json.find("usage"); usage != json.end() && usage->is_object())
        reply.usage = parseUsage(*usage);
    return reply;
}

std::optional<ToolCall> AnthropicProvider::parseToolUse(const JsonValue& block) {
    const auto id = block.find("id");
    const auto name = block.find("name");
    const auto input = block.find("input");
    if (id == block.end() || !id->is_string() || name == block.end() || !name->is_string() || input == block.end() ||
        !input->is_object())
        return std::nullopt;
    return ToolCall{qstr(*id), qstr(*name), *input};
}

std::optional<TokenUsage> AnthropicProvider::parseUsage(const JsonValue& usage) {
    TokenUsage counts;
    if (!readInteger(usage, "input_tokens", counts.prompt) || !readInteger(usage, "output_tokens", counts.completion))
        return std::nullopt;
    counts.total = counts.prompt + counts.completion;
    return counts;
}
