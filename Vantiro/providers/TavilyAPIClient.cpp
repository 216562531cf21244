/*
 * Runs a web search against Tavily and turns the reply into typed results. `search()` fills a
 * request, encodes it as JSON, posts it through the HTTP client and awaits the answer;
 * `decodeReply` then checks the status and hands a 200 body to `TavilySearchResponse::decode`. A
 * bad address, status or body shape leaves as a `TavilyClientError` built by one of its three
 * factories. The client keeps only its key, its base address and a pointer to the HTTP client, so
 * one search leaves nothing behind for the next.
 */
#include "providers/TavilyAPIClient.h"

#include "platform/HttpClient.h"

#include <nlohmann/json.hpp>

using namespace searchjson;

// The key travels inside the JSON body, so these bytes hold the secret. `ordered_json` writes the
// members in the order they are assigned here.
QByteArray TavilySearchRequest::encoded() const {
    nlohmann::ordered_json body;
    body["api_key"] = apiKey.toStdString();
    body["query"] = query.toStdString();
    body["search_depth"] = searchDepth.toStdString();
    body["include_answer"] = includeAnswer;
    body["include_images"] = includeImages;
    body["include_raw_content"] = includeRawContent;
    body["max_results"] = maxResults;
    return QByteArray::fromStdString(body.dump());
}

namespace {
// The service has written its timing both as a number and as a numeric string; either reads.
std::optional<double> readResponseTime(const nlohmann::json& object) {
    const auto it = object.find("response_time");
    if (it != object.end() && it->is_string()) {
        bool ok = false;
        const double value = QString::fromStdString(it->get<std::string>()).toDouble(&ok);
        if (ok)
            return value;
    }
    return optionalDouble(object, "response_time", {});
}
} // namespace

TavilySearchResponse TavilySearchResponse::decode(const QByteArray& body) {
    const nlohmann::json object = parseObject(body);
    TavilySearchResponse response;
    response.answer = optionalString(object, "answer", {});
    response.query = optionalString(object, "query", {});
    response.responseTime = readResponseTime(object);
    response.images = optionalStringArray(object, "images", {});
    response.followUpQuestions = optionalStringArray(object, "follow_up_questions", {});
    // This refers into `object`, which therefore has to live until the loop ends. The array itself
    // is required, but an empty one is fine and gives no results.
    const nlohmann::json& results = requiredArray(object, "results", {});
    for (size_t i = 0; i < results.size(); ++i) {
        // An entry without title, url or content rejects the whole reply, and the path tells which
        // one it was: the third is "results[2]".
        const QString path = elementPath(QStringLiteral("results"), i);
        const nlohmann::json& entry = objectElement(results, i, QStringLiteral("results"));
        TavilyResult result;
        result.title = requiredString(entry, "title", path);
        result.url = requiredString(entry, "url", path);
        result.content = requiredString(entry, "content", path);
        result.rawContent = optionalString(entry, "raw_content", path);
        result.score = optionalDouble(entry, "score", path);
        result.publishedDate = optionalString(entry, "published_date", path);
        response.results.append(result);
    }
    return response;
}

TavilyClientError::TavilyClientError(Case c, int statusCode, QString message)
    : SearchClientError(std::move(message)), m_case(c), m_statusCode(statusCode) {}

TavilyClientError TavilyClientError::httpError(int statusCode) {
    return {Case::httpError, statusCode, QStringLiteral("HTTP error %1 from Tavily API").arg(statusCode)};
}

TavilyClientError TavilyClientError::decodingError(const QString& description) {
    return {Case::decodingError, 0, QStringLiteral("Failed to decode Tavily response: ") + description};
}

TavilyClientError TavilyClientError::invalidResponse() {
    return {Case::invalidResponse, 0, QStringLiteral("Invalid response from Tavily API")};
}

TavilyAPIClient::TavilyAPIClient(QString apiKey, QString baseURL)
    : TavilyAPIClient(std::move(apiKey), std::move(baseURL), HttpClient::shared()) {}

// Keeps the address of `http` without owning it, so that object must outlive the client.
TavilyAPIClient::TavilyAPIClient(QString apiKey, QString baseURL, HttpClient& http)
    : m_apiKey(std::move(apiKey)), m_baseURL(std::move(baseURL)), m_http(&http) {}

// `query` is taken by value because a coroutine may still be running after the caller's own string
// is gone.
QCoro::Task<TavilySearchResponse> TavilyAPIClient::search(QString query, int maxResults) const {
    TavilySearchRequest body;
    body.apiKey = m_apiKey;
    body.query = query;
    body.maxResults = maxResults;

    HttpRequest request;
    request.method = "POST";
    request.url = searchurl::build(m_baseURL, QStringLiteral("/search"), {});
    request.headers = {{"Content-Type", "application/json"}};
    request.body = body.encoded();
    request.timeout = std::chrono::seconds(60);
    // Tested before sending, so a malformed base address fails here and no request goes out.
    if (!request.url.isValid())
        throw TavilyClientError::invalidResponse();

    const HttpResponse response = co_await m_http->send(std::move(request));
    co_return decodeReply<TavilySearchResponse, TavilyClientError>(response);
}
