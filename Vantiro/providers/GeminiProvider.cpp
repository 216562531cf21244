/*
 * Sends a conversation to Google's Gemini generateContent endpoint and turns the JSON reply into
 * text, tool calls and token counts. sendMessage runs the whole route: convertMessage maps each
 * message to a content entry, buildRequest adds the system prompt, generation settings and tools,
 * perform does the exchange, and parseResponse reads the body. Model-dependent choices are derived
 * from the model id alone. The object holds constant settings and a client reference, so one
 * request leaves nothing behind for the next.
 */
#include "providers/GeminiProvider.h"

#include "common/AIError.h"
#include "providers/ProviderExchange.h"

#include "platform/Clock.h"
#include "platform/Console.h"

#include <algorithm>

using namespace ProviderExchange;

namespace {
QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}
QString readable(const JsonValue& value) {
    return qstr(value.dump());
}
} // namespace

// The address is built from m_model and not from the model parameter, which has been moved from by
// then. host must come without a trailing slash, since the path added here begins with one.
GeminiProvider::GeminiProvider(QString apiKey, QString model, const QString& host, HttpClient& client)
    : m_apiKey(std::move(apiKey)), m_model(std::move(model)),
      m_baseURL(host + QStringLiteral("/v1beta/models/") + m_model + QStringLiteral(":generateContent")),
      m_client(client) {}

// Compares whole ids, so just these two models are refused; an unknown or suffixed id, such as
// "gemini-1.0-pro-vision", counts as accepting images.
bool GeminiProvider::supportsImages() const {
    const QString id = m_model.toLower();
    return id != QStringLiteral("gemini-pro") && id != QStringLiteral("gemini-1.0-pro");
}

// Matches parts of the id, so suffixed names count too: "gemini-2.5-flash-lite" supports thinking,
// "gemini-1.5-pro" does not.
bool GeminiProvider::supportsThinking() const {
    const QString id = m_model.toLower();
    for (const char* part : {"gemini-2.5", "gemini-2.0", "exp", "experimental"}) {
        if (id.contains(QLatin1String(part)))
            return true;
    }
    return false;
}

// "gemini-2.5-flash" qualifies, "gemini-2.5-flash-lite" does not.
bool GeminiProvider::isSpeedOptimized() const {
    const QString id = m_model.toLower();
    return id.contains(QStringLiteral("flash")) && !id.contains(QStringLiteral("lite"));
}

// Thinking is switched off wherever the model allows it. "gemini-2.5-flash" gets a budget of 0
// only, "gemini-2.5-flash-lite" gets includeThoughts false as well, and "gemini-1.5-flash" gets no
// configuration.
std::optional<JsonValue> GeminiProvider::thinkingConfig() const {
    // The pro models refuse a zero thinking budget, so they get no thinking configuration at all.
    if (!supportsThinking() || m_model.toLower().contains(QStringLiteral("gemini-2.5-pro")))
        return std::nullopt;
    JsonValue config = {{"thinkingBudget", 0}};
    if (!isSpeedOptimized())
        config["includeThoughts"] = false;
    return config;
}

QCoro::Task<ProviderReply> GeminiProvider::sendMessage(QList<ChatMessage> messages, std::optional<QString> systemPrompt,
                                                       QList<ToolDefinition> tools) {
    // Logged before the lambda below takes over the tool list, because the size cannot be relied
    // on after the move.
    Console::line(QStringLiteral("🔧 Gemini Request Config - Model: ") + m_model +
                  QStringLiteral(", thinkingSupported: ") + boolText(supportsThinking()) +
                  QStringLiteral(", thinkingEnabled: false, Speed Optimized: ") + boolText(isSpeedOptimized()) +
                  QStringLiteral(", Tools: ") + QString::number(tools.size()));
    // The provider outlives the wait: its caller awaits this task.
    const auto building = requestInBackground(
        [this, messages = std::move(messages), systemPrompt = std::move(systemPrompt), tools = std::move(tools)] {
            // Works on the lambda's own captures; the parameters of sendMessage are moved from and
            // must not be read again.
            JsonValue contents = JsonValue::array();
            for (const ChatMessage& message : messages)
                contents.push_back(convertMessage(message));
            return buildRequest(contents, systemPrompt, tools);
        });
    HttpRequest request = co_await building;
    const QByteArray body =
        co_await perform(m_client, std::move(request), QStringLiteral("Gemini API error "), m_apiKey);
    co_return parseResponse(body);
}

HttpRequest GeminiProvider::buildRequest(const JsonValue& contents, const std::optional<QString>& systemPrompt,
                                         const QList<ToolDefinition>& tools) const {
    JsonValue body = JsonValue::object();
    body["contents"] = contents;
    if (systemPrompt)
        body["system_instruction"] = {{"parts", JsonValue::array({{{"text", utf8(*systemPrompt)}}})}};
    JsonValue generation = JsonValue::object();
    if (auto thinking = thinkingConfig())
        generation["thinkingConfig"] = std::move(*thinking);
    generation["temperature"] = temperature;
    generation["maxOutputTokens"] = maxOutputTokens;
    body["generationConfig"] = std::move(generation);
    if (!tools.isEmpty()) {
        JsonValue declarations = JsonValue::array();
        for (const ToolDefinition& tool : tools)
            declarations.push_back(functionDeclaration(tool));
        // JsonValue::array is spelled out to get a list holding one object; with bare braces the
        // library picks array or object from the contents.
        body["tools"] = JsonValue::array({{{"function_declarations", std::move(declarations)}}});
        // AUTO leaves the model free to answer in text or to call a function.
        body["toolConfig"] = {{"functionCallingConfig", {{"mode", "AUTO"}}}};
    }
    return jsonPost(m_baseURL, {{"x-goog-api-key", m_apiKey.toUtf8()}}, body);
}

// The first branch that applies decides the parts: tool call, tool result, image, then plain text.
// An image on a message that also has a tool call or a tool result id is therefore not sent. Each
// branch adds at least one part, so "parts" is never empty.
JsonValue GeminiProvider::convertMessage(const ChatMessage& message) {
    JsonValue out = JsonValue::object();
    // Gemini's name for the assistant's side is "model"; other roles pass through unchanged.
    out["role"] = message.role == QStringLiteral("assistant") ? std::string("model") : utf8(message.role);
    JsonValue parts = JsonValue::array();
    if (message.tool) {
        if (!message.text.isEmpty())
            parts.push_back({{"text", utf8(message.text)}});
        parts.push_back(
            {{"functionCall", {{"name", utf8(message.tool->name)}, {"args", toolArguments(*message.tool)}}}});
    } else if (message.toolResultId) {
        // Replaces the role set above, whatever role the message was stored with.
        out["role"] = "user";
        // The response part identifies its function by name, so one is derived from the id when
        // the message recorded none.
        const QString name = message.toolResultName ? *message.toolResultName : functionName(*message.toolResultId);
        parts.push_back({{"functionResponse", {{"name", utf8(name)}, {"response", {{"result", utf8(message.text)}}}}}});
    } else if (message.image && !message.image->isEmpty()) {
        if (!message.text.isEmpty())
            parts.push_back({{"text", utf8(message.text)}});
        parts.push_back({{"inline_data", {{"mime_type", "image/png"}, {"data", utf8(imageBase64(*message.image))}}}});
    } else {
        // Sent even when the text is empty, unlike in the branches above, because it is the only
        // part here.
        parts.push_back({{"text", utf8(message.text)}});
    }
    out["parts"] = std::move(parts);
    return out;
}

JsonValue GeminiProvider::functionDeclaration(const ToolDefinition& tool) {
    return {{"name", utf8(tool.name)}, {"description", utf8(tool.description)}, {"parameters", tool.schemaObject()}};
}

// Finds a tool name inside a result id. The order of the list decides, not the position in the id:
// "note-search-1" gives "search". An id without a known name is used as the name itself.
QString GeminiProvider::functionName(const QString& resultId) {
    for (const char* name : {"speak", "diagram", "search", "note", "flashcards", "quiz", "contact"}) {
        if (resultId.contains(QLatin1String(name), Qt::CaseSensitive))
            return QString::fromLatin1(name);
    }
    return resultId.isEmpty() ? QStringLiteral("unknown_function") : resultId;
}

ProviderReply GeminiProvider::parseResponse(const QByteArray& body) {
    const JsonValue json = replyObject(body);
    const auto isObject = [](const JsonValue& v) { return v.is_object(); };
    const auto candidates = json.find("candidates");
    // Only the first candidate is read later, but one non-object anywhere in the list rejects the
    // whole reply.
    if (candidates == json.end() || !candidates->is_array() || candidates->empty() ||
        !std::all_of(candidates->begin(), candidates->end(), isObject))
        throw AIError::invalidResponse();
    const JsonValue& first = candidates->front();
    const auto content = first.find("content");
    if (content == first.end() || !content->is_object())
        throw AIError::invalidResponse();
    const auto parts = content->find("parts");
    // An empty "parts" array passes and gives a reply with no text or calls set; a missing one
    // throws.
    if (parts == content->end() || !parts->is_array() || !std::all_of(parts->begin(), parts->end(), isObject))
        throw AIError::invalidResponse();

    ProviderReply reply;
    for (const auto& part : *parts) {
        // A part with string text is not examined for a function call, and a part of neither kind
        // is skipped.
        if (const auto text = part.find("text"); text != part.end() && text->is_string()) {
            reply.text = qstr(*text);
        } else if (const auto call = part.find("functionCall"); call != part.end() && call->is_object()) {
            // Created before the call is parsed, so the list can be present yet empty when no call
            // had a usable name.
            if (!reply.toolCalls)
                reply.toolCalls.emplace();
            if (auto parsed = parseFunctionCall(*call))
                reply.toolCalls->append(std::move(*parsed));
        }
    }
    // Token counts are optional: a missing or malformed "usageMetadata" does not fail the reply.
    if (const auto usage = json.find("usageMetadata"); usage != json.end() && usage->is_object())
        reply.usage = parseUsage(*usage);
    return reply;
}

std::optional<ToolCall> GeminiProvider::parseFunctionCall(const JsonValue& call) {
    const auto name = call.find("name");
    // A call without a string name is logged and dropped, while the other parts of the reply still
    // count.
    if (name == call.end() || !name->is_string()) {
        Console::line(QStringLiteral("❌ Gemini: Missing tool name in function call: ") + readable(call));
        return std::nullopt;
    }
    const auto args = call.find("args");
    // The id is generated here, as none is read from the reply. Missing or non-object arguments
    // become an empty object, so the arguments can be handled as an object in either case.
    ToolCall parsed{UuidSource::shared().next().toString(QUuid::WithoutBraces).toUpper(), qstr(*name),
                    args != call.end() && args->is_object() ? *args : JsonValue::object()};
    Console::line(QStringLiteral("✅ Gemini: Tool call parsed - name: ") + parsed.name + QStringLiteral(", args: ") +
                  readable(parsed.arguments));
    return parsed;
}

// Both counts are needed, otherwise no usage is reported. The total is their sum and not a field
// of the reply: 120 and 30 give 150.
std::optional<TokenUsage> GeminiProvider::parseUsage(const JsonValue& usage) {
    TokenUsage counts;
    if (!readInteger(usage, "promptTokenCount", counts.prompt) ||
        !readInteger(usage, "candidatesTokenCount", counts.completion))
        return std::nullopt;
    counts.total = counts.prompt + counts.completion;
    return counts;
}
