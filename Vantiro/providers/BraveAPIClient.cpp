/*
 * Sends a web search to the Brave Search API and decodes the reply into typed results. search
 * builds the GET request, awaits the HTTP client and hands the response to decodeReply together
 * with the response and error types to use. The factories of BraveClientError fix the message and
 * status code that belong to each case.
 */
#include "providers/BraveAPIClient.h"

#include "platform/HttpClient.h"

using namespace searchjson;

BraveSearchResponse BraveSearchResponse::decode(const QByteArray& body) {
    const nlohmann::json object = parseObject(body);
    BraveSearchResponse response;
    const nlohmann::json* web = optionalObject(object, "web", {});
    if (!web)
        return response;
    // Set before the results are looked up, so a "web" object without "results" still gives a web
    // value, with its results absent.
    response.web = BraveWeb{};
    const nlohmann::json* results = optionalArray(*web, "results", QStringLiteral("web"));
    if (!results)
        return response;
    const QString arrayPath = QStringLiteral("web.results");
    QList<BraveWebResult> list;
    for (size_t i = 0; i < results->size(); ++i) {
        const QString path = elementPath(arrayPath, i);
        const nlohmann::json& entry = objectElement(*results, i, arrayPath);
        list.append({requiredString(entry, "title", path), requiredString(entry, "url", path),
                     requiredString(entry, "description", path)});
    }
    // An empty array skips the loop and is stored as an empty list, which keeps it distinct from
    // an absent one.
    response.web->results = list;
    return response;
}

// Must stay non-explicit, because the factories return braced lists that convert through it.
BraveClientError::BraveClientError(Case c, int statusCode, QString message)
    : SearchClientError(std::move(message)), m_case(c), m_statusCode(statusCode) {}

BraveClientError BraveClientError::httpError(int statusCode) {
    return {Case::httpError, statusCode, QStringLiteral("HTTP error %1 from Brave Search API").arg(statusCode)};
}

BraveClientError BraveClientError::decodingError(const QString& description) {
    return {Case::decodingError, 0, QStringLiteral("Failed to decode Brave Search response: ") + description};
}

BraveClientError BraveClientError::invalidURL() {
    return {Case::invalidURL, 0, QStringLiteral("Invalid URL for Brave Search API")};
}

BraveClientError BraveClientError::invalidResponse() {
    return {Case::invalidResponse, 0, QStringLiteral("Invalid response from Brave Search API")};
}

BraveAPIClient::BraveAPIClient(QString apiKey, QString baseURL)
    : BraveAPIClient(std::move(apiKey), std::move(baseURL), HttpClient::shared()) {}

BraveAPIClient::BraveAPIClient(QString apiKey, QString baseURL, HttpClient& http)
    : m_apiKey(std::move(apiKey)), m_baseURL(std::move(baseURL)), m_http(&http) {}

QCoro::Task<BraveSearchResponse> BraveAPIClient::search(QString query) const {
    HttpRequest request;
    request.method = "GET";
    request.url = searchurl::build(m_baseURL, QStringLiteral("/res/v1/web/search"), {{QStringLiteral("q"), query}});
    // Tested before sending, so a bad address surfaces as a BraveClientError without any network
    // traffic.
    if (!request.url.isValid())
        throw BraveClientError::invalidURL();
    request.headers = {{"X-Subscription-Token", m_apiKey.toUtf8()}};
    request.timeout = std::chrono::seconds(60);

    // The request is moved from here and must not be read afterwards.
    const HttpResponse response = co_await m_http->send(std::move(request));
    co_return decodeReply<BraveSearchResponse, BraveClientError>(response);
}
