/*
 * Runs one chat turn against a cloud model and turns the outcome into a Response. A turn renders
 * the prompt, builds the provider chosen in the settings, adds the user message, sends the history
 * with the system prompt and tools, and then stores and returns either the reply's text or the
 * result of a tool call. A search call takes a longer path: the web is searched, the conversation
 * is cleared, and a second request goes out with the results inside the prompt. Turns share the
 * conversation manager, so send() lets them through one by one, and failures reach its caller as
 * error responses.
 */
#include "session/CloudChatRequest.h"

#include "platform/SecretStore.h"

#include "common/AIError.h"
#include "common/ErrorText.h"
#include "common/UserSettings.h"
#include "providers/ToolsConfigManager.h"
#include "session/ContextEmbedder.h"

#include "platform/Clock.h"
#include "platform/Console.h"

#include <QLocale>
#include <QSysInfo>

#include <qcoro/qcorosignal.h>

namespace {

const QString completed = QStringLiteral("completed");

QString newId() {
    return UuidSource::shared().next().toString(QUuid::WithoutBraces).toUpper();
}

// The fallback stands in only for a missing key, a value that is not a string, or arguments that
// are not an object. A string that is present but empty is returned empty.
QString textOf(const JsonValue& arguments, const char* key, const QString& fallback = QString()) {
    if (arguments.is_object()) {
        if (const auto it = arguments.find(key); it != arguments.end() && it->is_string())
            return qstr(*it);
    }
    return fallback;
}

// All or nothing: one entry that is not a string discards the whole list, so ["a", 3] gives [],
// while an empty array passes as it is.
JsonValue textListOf(const JsonValue& arguments, const char* key) {
    if (arguments.is_object()) {
        const auto it = arguments.find(key);
        if (it != arguments.end() && it->is_array() &&
            std::all_of(it->begin(), it->end(), [](const JsonValue& v) { return v.is_string(); }))
            return *it;
    }
    return JsonValue::array();
}

// A value that cannot be written becomes nullopt instead of an exception, which toolResponse()
// later replaces with the fallback text.
std::optional<QString> compact(const JsonValue& value) {
    try {
        return QString::fromUtf8(writeJSON(value));
    } catch (const JSONError&) {
        return std::nullopt;
    }
}

// Accepts only a nested object under the key; a string or an array there gives nullopt, even if
// the string itself holds JSON.
std::optional<QString> objectText(const JsonValue& arguments, const char* key) {
    if (!arguments.is_object())
        return std::nullopt;
    const auto it = arguments.find(key);
    if (it == arguments.end() || !it->is_object())
        return std::nullopt;
    return compact(*it);
}

// The text is used as given, without errorPrefix; errorResponse() adds that before calling this.
// An error has no image and counts 0 for usage.
Response failure(const QString& text) {
    return Response{QStringLiteral("error"), text, std::nullopt, 0, QStringLiteral("error")};
}

} // namespace

// Fills in the shared tool manager, the shared HTTP client and default endpoints, then delegates.
CloudChatRequest::CloudChatRequest(UserSettings& userSettings, LocalConversationManager& conversationManager,
                                   QObject* parent)
    : CloudChatRequest(userSettings, conversationManager, ToolsConfigManager::shared(), ProviderEndpoints{},
                       HttpClient::shared(), parent) {}

// The endpoints and client given here are the ones used for both the model requests and the web
// searches, so a caller can point all of them elsewhere.
CloudChatRequest::CloudChatRequest(UserSettings& settings, LocalConversationManager& conversations,
                                   ToolsConfigManager& tools, ProviderEndpoints endpoints, HttpClient& client,
                                   QObject* parent)
    : QObject(parent), userSettings(settings), conversationManager(conversations), m_tools(tools),
      m_endpoints(std::move(endpoints)), m_client(client) {}

QCoro::Task<Response> CloudChatRequest::send(Interaction interaction, StatusCallback onStatus) {
    // One turn at a time: a second request waits for the first, so both keep a consistent history.
    while (m_busy)
        co_await qCoro(this, &CloudChatRequest::turnFinished);
    // Nothing suspends between the loop's last test and this line. When several waiting requests
    // are woken by one signal on the same thread, the first sets the flag and the others find it
    // set and wait again.
    m_busy = true;
    Response response;
    try {
        response = co_await runTurn(std::move(interaction), std::move(onStatus));
    } catch (const std::exception& e) {
        // runTurn() answers failures of the model request itself; this takes whatever else escapes
        // it, so that the flag below is still cleared.
        ContextEmbedder::logError(e);
        response = errorResponse(e);
    } catch (...) {
        response = errorResponse(QStringLiteral("Unknown error"));
    }
    // Cleared before the signal, because a woken request tests the flag again. In the other order
    // it could see the flag still set and go back to waiting for a signal that has already passed.
    m_busy = false;
    Q_EMIT turnFinished();
    co_return response;
}

QCoro::Task<Response> CloudChatRequest::runTurn(Interaction interaction, StatusCallback onStatus) {
    // A missing source and an empty one both select the default conversation; any other is
    // normalized first. The source is set before the turn touches any message.
    const QString key = !interaction.source || interaction.source->isEmpty()
                            ? LocalConversationManager::defaultSource
                            : LocalConversationManager::normalizedSource(*interaction.source);
    co_await conversationManager.setCurrentSource(key);

    // Templates are the user's files: read and rendered on the thread pool.
    const auto renderingPrompt = ContextEmbedder::userPromptInBackground(interaction);
    QString prompt = co_await renderingPrompt;

    // Built before the user message is added, so a turn that ends for want of a usable key leaves
    // no unanswered message in the conversation.
    std::unique_ptr<CloudProviderProtocol> provider;
    try {
        const auto making = makeProvider();
        provider = co_await making;
    } catch (const KeyringUnreadableError& e) {
        ContextEmbedder::logError(e);
        co_return errorResponse(e);
    } catch (const AIError& e) {
        ContextEmbedder::logError(e);
        co_return errorResponse(e);
    }

    // Stays empty when the model takes no images. The note then goes into the prompt before it is
    // stored, so the model and the history both show that an image was left out.
    std::optional<QString> attached;
    if (interaction.image) {
        if (provider->supportsImages()) {
            attached = interaction.image;
        } else {
            prompt += imageNote(provider->modelName());
            Console::line(QStringLiteral("⚠️ Model ") + provider->modelName() +
                          QStringLiteral(" doesn't support images - added context message to prompt"));
        }
    }

    // sendMessage() is given no separate prompt, only the history. The message must therefore be
    // added before the history is read, or the model would not see what was just asked.
    co_await conversationManager.addUserMessage(prompt, attached);
    const QList<ChatMessage> history = co_await conversationManager.messages();
    const auto listing = m_tools.toolDefinitionsInBackground();
    const QList<ToolDefinition> tools = co_await listing;
    const auto renderingSystem = systemPromptInBackground();
    const QString system = co_await renderingSystem;
    co_await conversationManager.setCurrentProvider(provider->displayName());
    ContextEmbedder::logRequest(provider->providerName(), provider->modelName(), history.size(), prompt,
                                attached && !attached->isEmpty());

    ProviderReply reply;
    try {
        reply = co_await provider->sendMessage(history, system, tools);
    } catch (const std::exception& e) {
        ContextEmbedder::logError(e);
        co_return errorResponse(e);
    }
    ContextEmbedder::logResponse(reply);

    // An empty list of calls is treated like none, which also keeps handleToolCalls() from taking
    // the first element of an empty list.
    if (reply.toolCalls && !reply.toolCalls->isEmpty())
        co_return co_await handleToolCalls(*reply.toolCalls, std::move(interaction), std::move(onStatus));
    co_return co_await textResponse(std::move(reply));
}

// Throws rather than returning null, so callers may use the provider without a check. A selection
// with no key account counts as an invalid key.
QCoro::Task<std::unique_ptr<CloudProviderProtocol>> CloudChatRequest::makeProvider() {
    const QString selected = userSettings.selectedAIProvider();
    const std::optional<QString> account = UserSettings::apiKeyAccount(selected);
    if (!account)
        throw AIError::invalidAPIKey();
    const auto reading = userSettings.readFromKeychain(*account);
    const UserSettings::KeychainRead read = co_await reading;
    // Empty text is the one sign that no key was obtained; the other fields of the read are
    // consulted only then, to choose the error.
    const QString apiKey = read.text;
    if (apiKey.isEmpty()) {
        // A key that cannot be read is not an invalid one: say what the user can mend.
        if (!read.answered)
            throw KeyringNoAnswerError();
        if (read.status == SecretStore::interactionNotAllowed || read.status == SecretStore::notAvailable)
            throw KeyringLockedError();
        throw AIError::invalidAPIKey();
    }
    // The two names are tested and Gemini takes every other selection that has a key account. A
    // new provider therefore needs its own branch before the last return. Gemini is also given the
    // bare host, where the other two get host and path joined.
    if (selected == QStringLiteral("openai"))
        co_return std::make_unique<OpenAIProvider>(
            apiKey, userSettings.openaiModel(), m_endpoints.openAIHost + OpenAIProvider::chatCompletionsPath, m_client);
    if (selected == QStringLiteral("anthropic"))
        co_return std::make_unique<AnthropicProvider>(apiKey, userSettings.anthropicModel(),
                                                      m_endpoints.anthropicHost + AnthropicProvider::messagesPath,
                                                      m_client);
    co_return std::make_unique<GeminiProvider>(apiKey, userSettings.googleModel(), m_endpoints.geminiHost, m_client);
}

// Gives local time and UTC offset, with "Z" for an offset of zero. At 14:05 with an offset of
// -12600 seconds, the 210 minutes split into 3 and 30, giving "14:05 -03:30".
QString CloudChatRequest::timeWithOffset(const QDateTime& moment) {
    const int offset = moment.offsetFromUtc();
    QString zone = QStringLiteral("Z");
    if (offset != 0) {
        // The sign is taken off before dividing and written separately; otherwise both the hours
        // and the minutes of a western zone would come out negative.
        const int minutes = std::abs(offset) / 60;
        zone = QStringLiteral("%1%2:%3")
                   .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                   .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                   .arg(minutes % 60, 2, 10, QLatin1Char('0'));
    }
    return QLocale().toString(moment.time(), QStringLiteral("HH:mm")) + QLatin1Char(' ') + zone;
}

CloudChatRequest::SystemValues CloudChatRequest::systemValues() {
    // Date and time come from one reading of the clock, so they cannot fall on different sides of
    // midnight.
    const QDateTime now = Clock::shared().now();
    QString location = QSysInfo::machineHostName();
    if (location.isEmpty())
        location = QStringLiteral("Unknown");
    // The values must stand in the order of SystemValues' fields. The ", " between name and
    // profile is written even when one of them is empty.
    return {userSettings.persona(), userSettings.userName() + QStringLiteral(", ") + userSettings.profile(),
            QLocale().toString(now.date(), QStringLiteral("yyyy-MM-dd")), timeWithOffset(now), location};
}

// Renders on the calling thread, from the same values as the background form.
QString CloudChatRequest::systemPrompt() {
    const SystemValues v = systemValues();
    return ContextEmbedder::systemPrompt(v.persona, v.profile, v.date, v.time, v.location);
}

QCoro::Task<QString> CloudChatRequest::systemPromptInBackground() {
    // The settings are read here, on the request's own thread; only the rendering moves.
    SystemValues v = systemValues();
    const auto rendering = ContextEmbedder::systemPromptInBackground(
        std::move(v.persona), std::move(v.profile), std::move(v.date), std::move(v.time), std::move(v.location));
    co_return co_await rendering;
}

QString CloudChatRequest::imageNote(const QString& modelName) {
    return QStringLiteral("\n\nimage: [Image data ignored - this model (") + modelName +
           QStringLiteral(") does not support image processing. Consider switching to a vision-capable model like "
                          "GPT-4o, Claude 3, or Gemini 1.5 to analyze images.]");
}

// A reply without text is stored and returned as empty text, not as an error, and one without
// usage counts 0. It also closes a search turn in which the model asks to search again; those
// calls are then dropped.
QCoro::Task<Response> CloudChatRequest::textResponse(ProviderReply reply) {
    const QString text = reply.text.value_or(QString());
    co_await conversationManager.addAssistantMessage(text, reply.image, std::nullopt);
    co_return Response{QStringLiteral("write"), text, reply.image, reply.usage ? reply.usage->total : 0, completed};
}

Response CloudChatRequest::errorResponse(const QString& message) {
    return failure(errorPrefix + message);
}

Response CloudChatRequest::errorResponse(const std::exception& error) {
    return errorResponse(errorMessage(error));
}

// Both spellings count as a search. handleWebSearch() removes the same two names from the tools it
// offers, so a name added here has to be added there too.
bool CloudChatRequest::isSearchCall(const ToolCall& call) {
    return call.name == QStringLiteral("search") || call.name == QStringLiteral("web_search");
}

// The list must not be empty. One search call anywhere in it takes over the turn, and the other
// calls beside it are not carried out; without one, only the first call is.
QCoro::Task<Response> CloudChatRequest::handleToolCalls(QList<ToolCall> toolCalls, Interaction interaction,
                                                        StatusCallback onStatus) {
    if (std::any_of(toolCalls.begin(), toolCalls.end(), isSearchCall))
        co_return co_await handleWebSearch(std::move(toolCalls), std::move(interaction), std::move(onStatus));
    const ToolCall first = toolCalls.first();
    // Carries the call alone, so toolResponse() stores an empty assistant text and reports 0 for
    // usage on this path.
    ProviderReply only;
    only.toolCalls = QList<ToolCall>{first};
    co_return co_await toolResponse(first, std::move(only));
}

// Turns a call's arguments into the text shown as its result. nullopt means an unknown tool or
// unusable arguments; an empty "text" is a valid result and is returned as such.
std::optional<QString> CloudChatRequest::toolResultText(const QString& name, const JsonValue& arguments) {
    if (name == QStringLiteral("write") || name == QStringLiteral("speak")) {
        if (arguments.is_object()) {
            if (const auto it = arguments.find("text"); it != arguments.end() && it->is_string())
                return qstr(*it);
        }
        return std::nullopt;
    }
    if (name == QStringLiteral("contact")) {
        // Every field is written, with "" or [] where the model gave nothing usable. A call with
        // only firstName "Ann" still yields all seven keys, so a reader of the result need not
        // test for missing ones.
        JsonValue contact = JsonValue::object();
        contact["firstName"] = utf8(textOf(arguments, "firstName"));
        contact["lastName"] = utf8(textOf(arguments, "lastName"));
        contact["phoneNumbers"] = textListOf(arguments, "phoneNumbers");
        contact["emails"] = textListOf(arguments, "emails");
        contact["company"] = utf8(textOf(arguments, "company"));
        contact["jobTitle"] = utf8(textOf(arguments, "jobTitle"));
        contact["notes"] = utf8(textOf(arguments, "notes"));
        return compact(contact);
    }
    if (name == QStringLiteral("note") || name == QStringLiteral("add_note")) {
        JsonValue note = JsonValue::object();
        note["content"] = utf8(textOf(arguments, "content"));
        // The default title serves only when none was given; a title sent as "" stays empty.
        note["title"] = utf8(textOf(arguments, "title", QStringLiteral("Note from Vantiro")));
        note["source"] = utf8(textOf(arguments, "source"));
        return compact(note);
    }
    if (name == QStringLiteral("diagram") || name == QStringLiteral("create_diagram")) {
        if (!arguments.is_object())
            return std::nullopt;
        const auto code = arguments.find("diagramCode");
        if (code == arguments.end() || !code->is_string())
            return std::nullopt;
        // A title is put in a header above the code: title "Flow" and code "graph TD" give the
        // four lines "---", "title: Flow", "---" and "graph TD". With no title the code is
        // returned unchanged.
        const QString title = textOf(arguments, "title");
        if (title.isEmpty())
            return qstr(*code);
        return QStringLiteral("---\ntitle: ") + title + QStringLiteral("\n---\n") + qstr(*code);
    }
    // For these and the quiz tools the result is the inner object alone, without the arguments
    // around it.
    if (name == QStringLiteral("flashcards") || name == QStringLiteral("create_flashcards"))
        return objectText(arguments, "flashcard_data");
    if (name == QStringLiteral("quiz") || name == QStringLiteral("create_quiz"))
        return objectText(arguments, "quiz_data");
    return std::nullopt;
}

// Records the call and its result and ends the turn; the model is not asked again here. The
// response's type is the tool's name, which tells the caller how to present the text.
QCoro::Task<Response> CloudChatRequest::toolResponse(ToolCall call, ProviderReply reply) {
    const QString text = toolResultText(call.name, call.arguments).value_or(toolFallbackText);
    Tool tool{call.id, call.name, {}};
    if (call.arguments.is_object()) {
        for (auto it = call.arguments.begin(); it != call.arguments.end(); ++it)
            tool.arguments.append(Arg{newId(), qstr(it.key()), AnyCodable(it.value())});
    }
    // The call is stored before its result, and both carry call.id. Chat APIs pair a result with
    // an earlier call by that id and reject a result that has none before it.
    co_await conversationManager.addAssistantMessage(reply.text.value_or(QString()), std::nullopt, std::move(tool));
    co_await conversationManager.addToolResult(text, call.id, call.name);
    co_return Response{call.name, text, std::nullopt, reply.usage ? reply.usage->total : 0, completed};
}

QCoro::Task<Response> CloudChatRequest::handleWebSearch(QList<ToolCall> toolCalls, Interaction interaction,
                                                        StatusCallback onStatus) {
    // The first search call is the one checked here and the one that supplies the status text;
    // performSearch() afterwards goes through all the calls.
    const auto search = std::find_if(toolCalls.begin(), toolCalls.end(), isSearchCall);
    if (search == toolCalls.end() || !search->arguments.is_object())
        co_return failure(QStringLiteral("Invalid web search tool call"));
    const auto query = search->arguments.find("query");
    if (query == search->arguments.end() || !query->is_string())
        co_return failure(QStringLiteral("Invalid web search tool call"));
    const auto smallTalk = search->arguments.find("small_talk");
    // The model's own small talk is preferred as the status. Without it, the query "tides" shows
    // as "Searching the web for 'tides'...".
    const QString status = smallTalk != search->arguments.end() && smallTalk->is_string()
                               ? qstr(*smallTalk)
                               : QStringLiteral("Searching the web for '") + qstr(*query) + QStringLiteral("'...");
    // The callback is optional; calling an empty one would throw.
    if (onStatus)
        onStatus(status);

    const QString results = co_await performSearch(toolCalls);
    // Empty means that no search was run, for instance because no service has a key. A service
    // that failed gives an error text instead, which is not empty and goes on to the model.
    if (results.isEmpty())
        co_return failure(QStringLiteral("No search results available"));

    interaction.search = results;
    // Rendered anew from the whole interaction, now with the results in it, so the question and
    // its context are sent again along with them.
    const auto renderingPrompt = ContextEmbedder::userPromptInBackground(interaction);
    QString prompt = co_await renderingPrompt;
    // The rerun starts the conversation afresh: the request now carries the results itself.
    co_await conversationManager.clearCurrentConversation();

    std::unique_ptr<CloudProviderProtocol> provider;
    try {
        const auto making = makeProvider();
        provider = co_await making;
    } catch (const KeyringUnreadableError& e) {
        ContextEmbedder::logError(e);
        co_return errorResponse(e);
    } catch (const AIError& e) {
        ContextEmbedder::logError(e);
        co_return errorResponse(e);
    }
    std::optional<QString> attached;
    // The prompt is a new one, without the note runTurn() may have added, so the choice between
    // image and note is made again.
    if (interaction.image) {
        if (provider->supportsImages())
            attached = interaction.image;
        else
            prompt += imageNote(provider->modelName());
    }
    co_await conversationManager.addUserMessage(prompt, attached);
    const QList<ChatMessage> history = co_await conversationManager.messages();

    const auto listing = m_tools.toolDefinitionsInBackground();
    QList<ToolDefinition> tools = co_await listing;
    // With the search tools taken out, the model is left to answer from the results rather than
    // ask for more.
    tools.removeIf([](const ToolDefinition& tool) {
        return tool.name == QStringLiteral("search") || tool.name == QStringLiteral("web_search");
    });
    const auto renderingSystem = systemPromptInBackground();
    QString system = co_await renderingSystem;
    if (provider->displayName().contains(QStringLiteral("Anthropic")))
        system += searchCompletedNotice;

    ProviderReply reply;
    try {
        reply = co_await provider->sendMessage(history, system, tools);
    } catch (const std::exception& e) {
        ContextEmbedder::logError(e);
        co_return errorResponse(e);
    }
    ContextEmbedder::logResponse(reply);

    // The model is asked at most twice: another search request is answered with its text.
    if (reply.toolCalls && !reply.toolCalls->isEmpty() &&
        std::none_of(reply.toolCalls->begin(), reply.toolCalls->end(), isSearchCall)) {
        // Copied out because reply is moved away in the same call, and the order in which
        // arguments are initialized is not fixed. Unlike in handleToolCalls(), the whole reply is
        // passed, so its text and usage are kept.
        const ToolCall first = reply.toolCalls->first();
        co_return co_await toolResponse(first, std::move(reply));
    }
    co_return co_await textResponse(std::move(reply));
}

// Stops at the first call that yields any text, including the text of a failed search. Calls
// without a string query are skipped, and an empty string means none of them produced anything.
QCoro::Task<QString> CloudChatRequest::performSearch(QList<ToolCall> toolCalls) {
    for (const ToolCall& call : toolCalls) {
        if (!isSearchCall(call) || !call.arguments.is_object())
            continue;
        const auto query = call.arguments.find("query");
        if (query == call.arguments.end() || !query->is_string())
            continue;
        if (std::optional<QString> text = co_await searchWithFirstService(qstr(*query)))
            co_return *text;
    }
    co_return QString();
}

// Tries Tavily, Brave and Google in that order and uses the first that has a key; later keys are
// then not read. A service that fails is not followed by the next one, since its error becomes the
// answer. nullopt means that no key was found.
QCoro::Task<std::optional<QString>> CloudChatRequest::searchWithFirstService(QString query) {
    try {
        // The keys are read on the keyring's reader thread.
        const auto tavilyKey = m_tools.apiKeyInBackground(SearchProvider::tavily);
        if (const std::optional<QString> key = co_await tavilyKey) {
            const TavilyAPIClient client(*key, m_endpoints.tavilyHost, m_client);
            co_return searchResultsText(query, co_await client.search(query, searchResultCount));
        }
        const auto braveKey = m_tools.apiKeyInBackground(SearchProvider::brave);
        if (const std::optional<QString> key = co_await braveKey) {
            const BraveAPIClient client(*key, m_endpoints.braveHost, m_client);
            co_return searchResultsText(query, co_await client.search(query));
        }
        const auto googleKey = m_tools.apiKeyInBackground(SearchProvider::google);
        if (const std::optional<QString> key = co_await googleKey) {
            const auto engineReading = m_tools.googleSearchEngineIDInBackground();
            const std::optional<QString> storedEngine = co_await engineReading;
            // An identifier that is missing and one that is empty both lead to the default engine.
            QString engine = storedEngine.value_or(QString());
            if (engine.isEmpty())
                engine = GoogleSearchAPIClient::defaultSearchEngineId();
            const GoogleSearchAPIClient client(*key, engine, m_endpoints.googleHost, m_client);
            co_return searchResultsText(query, co_await client.search(query, searchResultCount));
        }
    } catch (const std::exception& e) {
        // The failure goes to the model as the results, so it can tell the user.
        co_return searchErrorPrefix + errorMessage(e);
    }
    co_return std::nullopt;
}

namespace {

QString resultsHeader(const QString& query) {
    return QStringLiteral("Search results for '") + query + QStringLiteral("':\n\n");
}

// Only the number goes through arg(); the rest is joined on, so a "%1" inside a title or text from
// the web is kept literally. The indented lines keep text and address under their numbered title.
QString resultEntry(int number, const QString& title, const QString& text, const QString& url) {
    return QStringLiteral("%1. ").arg(number) + title + QStringLiteral("\n   ") + text + QStringLiteral("\n   URL: ") +
           url + QStringLiteral("\n\n");
}

const QString noResults = QStringLiteral("No results found.\n");

} // namespace

// The summary appears only if the service sent an answer. The list itself is not optional here, so
// a search without hits ends after "Sources:".
QString CloudChatRequest::searchResultsText(const QString& query, const TavilySearchResponse& reply) {
    QString text = resultsHeader(query);
    if (reply.answer)
        text += QStringLiteral("Summary: ") + *reply.answer + QStringLiteral("\n\n");
    text += QStringLiteral("Sources:\n");
    int number = 0;
    for (const TavilyResult& result : reply.results)
        text += resultEntry(++number, result.title, result.content, result.url);
    return text;
}

// Either level may be absent, and both cases give the "no results" line. A list that is present
// but empty gives the header alone.
QString CloudChatRequest::searchResultsText(const QString& query, const BraveSearchResponse& reply) {
    QString text = resultsHeader(query);
    if (!reply.web || !reply.web->results)
        return text + noResults;
    int number = 0;
    for (const BraveWebResult& result : *reply.web->results)
        text += resultEntry(++number, result.title, result.description, result.url);
    return text;
}

// Takes the entry's text from the snippet and its address from the link. As with Brave, only a
// missing list gives the "no results" line.
QString CloudChatRequest::searchResultsText(const QString& query, const GoogleSearchResponse& reply) {
    QString text = resultsHeader(query);
    if (!reply.items)
        return text + noResults;
    int number = 0;
    for (const GoogleSearchItem& item : *reply.items)
        text += resultEntry(++number, item.title, item.snippet, item.link);
    return text;
}
