/*
 * Turns a conversation into one chat completions request and reads the answer back into a
 * ProviderReply. sendMessage drives it: convertMessage and buildRequest run on a worker thread,
 * perform sends the finished request, and parseResponse takes the body apart with parseToolCall
 * and parseUsage. The worker shares nothing with the caller but the const settings, so no lock is
 * needed. A reply without a usable first message throws, while unreadable tool calls or token
 * counts are merely left out.
 */
#include "providers/OpenAIProvider.h"

#include "common/AIError.h"
#include "providers/ProviderExchange.h"

#include <algorithm>

using namespace ProviderExchange;

OpenAIProvider::OpenAIProvider(QString apiKey, QString model, QString baseURL, HttpClient& client)
    : m_apiKey(std::move(apiKey)), m_model(std::move(model)), m_baseURL(std::move(baseURL)), m_client(client) {}

// Whole-name match after lowercasing: "GPT-4o" is found, but a listed name with an extra suffix is
// not.
bool OpenAIProvider::supportsImages() const {
    static const QStringList vision = {QStringLiteral("gpt-4o"), QStringLiteral("gpt-4o-mini"),
                                       QStringLiteral("gpt-4-vision-preview"), QStringLiteral("gpt-4-turbo"),
                                       QStringLiteral("gpt-4-turbo-preview")};
    return vision.contains(m_model.toLower());
}

// Matches anywhere in the name, so "GPT-5-mini" gives 1.0 while "gpt-4o" gives 0.2.
double OpenAIProvider::temperature() const {
    return m_model.toLower().contains(QStringLiteral("gpt-5")) ? 1.0 : 0.2;
}

QCoro::Task<ProviderReply> OpenAIProvider::sendMessage(QList<ChatMessage> messages, std::optional<QString> systemPrompt,
                                                       QList<ToolDefinition> tools) {
    // The provider outlives the wait: its caller awaits this task.
    const auto building = requestInBackground(
        [this, messages = std::move(messages), systemPrompt = std::move(systemPrompt), tools = std::move(tools)] {
            // Runs off the caller's thread: it may touch only the captured values and the const
            // members, and m_client stays out of it.
            JsonValue converted = JsonValue::array();
            for (const ChatMessage& message : messages)
                converted.push_back(convertMessage(message));
            return buildRequest(converted, systemPrompt, tools);
        });
    HttpRequest request = co_await building;
    // The key goes along so that perform can blank it out of the body before parseResponse or an
    // error text sees it.
    const QByteArray body =
        co_await perform(m_client, std::move(request), QStringLiteral("OpenAI API error "), m_apiKey);
    co_return parseResponse(body);
}

// Expects messages already in wire form, as convertMessage makes them. The system prompt is not
// one of them: it is put in front here.
HttpRequest OpenAIProvider::buildRequest(const JsonValue& messages, const std::optional<QString>& systemPrompt,
                                         const QList<ToolDefinition>& tools) const {
    JsonValue list = JsonValue::array();
    if (systemPrompt)
        list.push_back({{"role", "system"}, {"content", utf8(*systemPrompt)}});
    for (const auto& message : messages)
        list.push_back(message);

    JsonValue body = JsonValue::object();
    body["model"] = utf8(m_model);
    body["messages"] = std::move(list);
    body["temperature"] = temperature();
    // Both tool keys are left out when there are no tools, so tool_choice is never sent without a
    // tools list.
    if (!tools.isEmpty()) {
        JsonValue definitions = JsonValue::array();
        for (const ToolDefinition& tool : tools)
            definitions.push_back(tool.openAIFormat());
        body["tools"] = std::move(definitions);
        body["tool_choice"] = "auto";
    }
    return jsonPost(m_baseURL, {{"Authorization", "Bearer " + m_apiKey.toUtf8()}}, body);
}

// The branches are tried in order and only one applies: a recorded tool call wins over a tool
// result, which wins over an image. A message with both a tool call and an image is therefore sent
// without the image.
JsonValue OpenAIProvider::convertMessage(const ChatMessage& message) {
    JsonValue out = JsonValue::object();
    out["role"] = utf8(message.role);
    if (message.tool) {
        if (!message.text.isEmpty())
            out["content"] = utf8(message.text);
        // Stays "{}" when the recorded arguments cannot be written as JSON, so one bad call does
        // not stop the whole conversation from being sent.
        QByteArray arguments = "{}";
        try {
            arguments = writeJSON(toolArguments(*message.tool));
        } catch (const JSONError&) {
        }
        // The arguments travel as a string that holds JSON text, not as a nested object;
        // parseToolCall undoes the same wrapping on the way back.
        JsonValue function = {{"name", utf8(message.tool->name)}, {"arguments", arguments.toStdString()}};
        JsonValue call = {{"id", utf8(message.tool->id)}, {"type", "function"}, {"function", std::move(function)}};
        out["tool_calls"] = JsonValue::array({std::move(call)});
    } else if (message.toolResultId) {
        // Replaces the role copied from the message above; the id ties this result to the call
        // that asked for it.
        out["role"] = "tool";
        out["content"] = utf8(message.text);
        out["tool_call_id"] = utf8(*message.toolResultId);
    } else if (message.image && !message.image->isEmpty()) {
        // With an image the content becomes a list of parts, text first; the text part is dropped
        // when there is no text.
        JsonValue parts = JsonValue::array();
        if (!message.text.isEmpty())
            parts.push_back({{"type", "text"}, {"text", utf8(message.text)}});
        parts.push_back({{"type", "image_url"}, {"image_url", {{"url", utf8(*message.image)}, {"detail", "high"}}}});
        out["content"] = std::move(parts);
    } else {
        out["content"] = utf8(message.text);
    }
    return out;
}

ProviderReply OpenAIProvider::parseResponse(const QByteArray& body) {
    const JsonValue json = replyObject(body);
    const auto choices = json.find("choices");
    if (choices == json.end() || !choices->is_array() || choices->empty())
        throw AIError::invalidResponse();
    // Only the first choice is used, yet one entry that is not an object rejects the whole reply.
    for (const auto& choice : *choices) {
        if (!choice.is_object())
            throw AIError::invalidResponse();
    }
    const JsonValue& first = choices->front();
    const auto message = first.find("message");
    if (message == first.end() || !message->is_object())
        throw AIError::invalidResponse();

    ProviderReply reply;
    // A null or missing content is no error: text stays absent, as in a reply that only calls
    // tools.
    if (const auto content = message->find("content"); content != message->end() && content->is_string())
        reply.text = qstr(*content);
    if (const auto calls = message->find("tool_calls"); calls != message->end() && calls->is_array()) {
        const bool allObjects =
            std::all_of(calls->begin(), calls->end(), [](const JsonValue& v) { return v.is_object(); });
        // Two levels of strictness: a single entry that is not an object leaves toolCalls absent,
        // whereas an object that parseToolCall cannot read is skipped alone. Three objects with
        // one unreadable give a list of two.
        if (allObjects) {
            QList<ToolCall> parsed;
            for (const auto& entry : *calls) {
                if (auto call = parseToolCall(entry))
                    parsed.append(std::move(*call));
            }
            reply.toolCalls = std::move(parsed);
        }
    }
    if (const auto usage = json.find("usage"); usage != json.end() && usage->is_object())
        reply.usage = parseUsage(*usage);
    return reply;
}

std::optional<ToolCall> OpenAIProvider::parseToolCall(const JsonValue& entry) {
    const auto id = entry.find("id");
    const auto function = entry.find("function");
    if (id == entry.end() || !id->is_string() || function == entry.end() || !function->is_object())
        return std::nullopt;
    const auto name = function->find("name");
    const auto arguments = function->find("arguments");
    if (name == function->end() || !name->is_string() || arguments == function->end() || !arguments->is_string())
        return std::nullopt;
    // The arguments text must itself parse to an object: "{\"a\":1}" is accepted, "[1]" parses but
    // still gives no call.
    JsonValue parsed;
    try {
        parsed = parseJSON(QByteArray::fromStdString(arguments->get<std::string>()));
    } catch (const JSONError&) {
        return std::nullopt;
    }
    if (!parsed.is_object())
        return std::nullopt;
    return ToolCall{qstr(*id), qstr(*name), std::move(parsed)};
}

// All three counts or none: if one is missing or not an integer, the others are discarded too.
std::optional<TokenUsage> OpenAIProvider::parseUsage(const JsonValue& usage) {
    TokenUsage counts;
    if (!readInteger(usage, "prompt_tokens", counts.prompt) ||
        !readInteger(usage, "completion_tokens", counts.completion) ||
        !readInteger(usage, "total_tokens", counts.total))
        return std::nullopt;
    return counts;
}
