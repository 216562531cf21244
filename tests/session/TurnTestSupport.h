/*
 * Gives turn tests a provider they can script: reply bodies in three wire formats, and an
 * environment whose requests go to a loopback server. A test picks a ProviderKind, stores its key
 * with select(), queues a body made by textReply() or toolReply() on the server, and runs the turn
 * with send(). The turn reads settings, keys and tools from the same environment and keeps its
 * conversation in `store`, where history() looks it up.
 */
#pragma once

#include "LoopbackServer.h"
#include "RunTask.h"
#include "TempEnvironment.h"

#include "common/ApplicationSupportManager.h"
#include "common/UserSettings.h"
#include "providers/ToolsConfigManager.h"
#include "session/CloudChatRequest.h"

#include "FakeSecretStore.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <memory>

namespace turntest {

inline JsonValue J(const char* text) {
    return JsonValue::parse(text);
}

// Stands still at 09:05 UTC on 1 March 2024, so whatever reads the shared clock gets the same date
// and time in each run.
class FixedClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime(QDate(2024, 3, 1), QTime(9, 5), QTimeZone::utc()); }
};

// One provider's wire format, as far as a turn test needs it.
struct ProviderKind {
    const char* setting; // selectedAIProvider
    const char* path;    // where its requests go
    const char* callId;  // the id its tool calls carry ("" when the provider makes one up)
    const char* errorPrefix;
};

// Tests pick entries by position, index 0 being OpenAI, so the order has to stay as it is.
inline const ProviderKind providerKinds[] = {
    {"openai", "/v1/chat/completions", "call_abc123", "OpenAI API error "},
    {"anthropic", "/v1/messages", "toolu_01abc", "Anthropic API error "},
    {"gemini", "/v1beta/models/gemini-1.5-flash:generateContent", "", "Gemini API error "},
};

// A reply body in the service's own format: a text answer, or one tool call.
inline std::string textReply(const ProviderKind& kind, const std::string& text) {
    // Copied into a std::string so that == compares the text; two const char pointers would
    // compare addresses.
    const std::string setting = kind.setting;
    if (setting == "openai")
        return JsonValue{
            {"id", "chatcmpl-1"},
            {"object", "chat.completion"},
            {"choices",
             {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", text}}}, {"finish_reason", "stop"}}}},
            {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 5}, {"total_tokens", 15}}}}
            .dump();
    if (setting == "anthropic")
        return JsonValue{{"id", "msg_1"},
                         {"type", "message"},
                         {"role", "assistant"},
                         {"content", {{{"type", "text"}, {"text", text}}}},
                         {"stop_reason", "end_turn"},
                         {"usage", {{"input_tokens", 10}, {"output_tokens", 5}}}}
            .dump();
    // Whatever is neither of the two settings above gets the Gemini form, an unknown setting
    // included.
    return JsonValue{
        {"candidates", {{{"content", {{"role", "model"}, {"parts", {{{"text", text}}}}}}, {"finishReason", "STOP"}}}},
        {"usageMetadata", {{"promptTokenCount", 10}, {"candidatesTokenCount", 5}}}}
        .dump();
}

// Several calls go into one reply, in the order given. An empty list still gives a tool reply,
// with no calls in it.
inline std::string toolReply(const ProviderKind& kind, const std::vector<std::pair<std::string, JsonValue>>& calls) {
    const std::string setting = kind.setting;
    JsonValue list = JsonValue::array();
    int n = 0;
    for (const auto& [name, args] : calls) {
        // The first call carries the bare id and later ones get their position added, so ids in a
        // reply differ: "call_abc123", then "call_abc1232". `n` is raised before to_string reads
        // it, so the second call reads 2.
        const std::string id = std::string(kind.callId) + (n++ ? std::to_string(n) : "");
        // OpenAI carries the arguments as a string holding JSON, hence dump(); the other two take
        // the object itself.
        if (setting == "openai")
            list.push_back(
                {{"id", id}, {"type", "function"}, {"function", {{"name", name}, {"arguments", args.dump()}}}});
        else if (setting == "anthropic")
            list.push_back({{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", args}});
        else
            list.push_back({{"functionCall", {{"name", name}, {"args", args}}}});
    }
    if (setting == "openai")
        return JsonValue{{"choices",
                          {{{"message", {{"role", "assistant"}, {"content", nullptr}, {"tool_calls", list}}},
                            {"finish_reason", "tool_calls"}}}},
                         {"usage", {{"prompt_tokens", 100}, {"completion_tokens", 20}, {"total_tokens", 120}}}}
            .dump();
    if (setting == "anthropic")
        return JsonValue{{"content", list}, {"usage", {{"input_tokens", 100}, {"output_tokens", 20}}}}.dump();
    return JsonValue{{"candidates", {{{"content", {{"role", "model"}, {"parts", list}}}}}},
                     {"usageMetadata", {{"promptTokenCount", 100}, {"candidatesTokenCount", 20}}}}
        .dump();
}

// Everything a turn reads, real where it can be: settings in a temporary defaults file, keys in
// an in-memory keychain, the shipped tool configuration, and a loopback server for the provider.
class TurnEnvironment {
public:
    TurnEnvironment() : defaults(env.configHome() + "/Vantiro/Vantiro.conf"), settings(defaults, secrets) {
        // The shared clock is a plain pointer to the member `clock`, so the destructor clears it
        // before that member goes.
        Clock::setShared(&clock);
        ApplicationSupportManager::shared();
        tools = std::make_unique<ToolsConfigManager>(defaults, secrets, support);
        tools->loadConfiguration();
        // The three providers share one server and differ only in the path they ask for.
        const QString base = server.baseUrl();
        turn = std::make_unique<CloudChatRequest>(settings, store, *tools, ProviderEndpoints{base, base, base}, client);
    }
    ~TurnEnvironment() { Clock::setShared(nullptr); }

    // An empty key stores nothing, but it does not remove a key saved earlier either.
    void select(const ProviderKind& kind, const QString& key = QStringLiteral("test-key")) {
        settings.setSelectedAIProvider(kind.setting);
        const auto account = UserSettings::apiKeyAccount(kind.setting);
        if (account && !key.isEmpty())
            settings.saveToKeychain(key, *account);
    }

    // Blocks until the turn has ended, so the reply has to be queued on the server beforehand.
    Response send(const Interaction& interaction, CloudChatRequest::StatusCallback onStatus = {}) {
        return testsupport::runTask(turn->send(interaction, std::move(onStatus)));
    }

    QList<ChatMessage> history(const QString& source = LocalConversationManager::defaultSource) {
        return store.conversationsBySource().value(source);
    }

    // The order of these members matters: the settings file lies in the temporary directory, and
    // `turn` holds references to most of the others, so it is made last and destroyed first.
    testsupport::TempEnvironment env;
    Defaults defaults;
    FakeSecretStore secrets;
    UserSettings settings;
    ApplicationSupportManager support;
    std::unique_ptr<ToolsConfigManager> tools;
    FixedClock clock;
    testsupport::LoopbackServer server;
    QtHttpClient client;
    LocalConversationManager store;
    std::unique_ptr<CloudChatRequest> turn;
};

} // namespace turntest
