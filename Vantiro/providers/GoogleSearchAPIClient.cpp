/*
 * Sends a query to Google's Custom Search API and decodes the result items and paging data into
 * typed values. search puts its parameters into the address, awaits the HTTP client and passes the
 * response to decodeReply with the response and error types to use. decode treats the items and
 * the queries independently, so either can be present without the other, and queryPages serves
 * both page lists.
 */
#include "providers/GoogleSearchAPIClient.h"

#include "platform/HttpClient.h"

#ifndef VANTIRO_GOOGLE_SEARCH_ENGINE_ID
// A definition supplied by the build takes precedence. It has to be a string literal, because
// defaultSearchEngineId places it inside QStringLiteral.
#define VANTIRO_GOOGLE_SEARCH_ENGINE_ID ""
#endif

using namespace searchjson;

namespace {
// key serves both for the lookup and for the error path, so a failure names the right list. An
// absent list gives no value, an empty array an empty list.
std::optional<QList<GoogleSearchQuery>> queryPages(const nlohmann::json& queries, const char* key) {
    const nlohmann::json* pages = optionalArray(queries, key, QStringLiteral("queries"));
    if (!pages)
        return std::nullopt;
    const QString arrayPath = memberPath(QStringLiteral("queries"), key);
    QList<GoogleSearchQuery> list;
    for (size_t i = 0; i < pages->size(); ++i) {
        const QString path = elementPath(arrayPath, i);
        const nlohmann::json& entry = objectElement(*pages, i, arrayPath);
        GoogleSearchQuery page;
        page.title = requiredString(entry, "title", path);
        // The API sends this total as a JSON string, unlike count and startIndex, which are read
        // as integers.
        page.totalResults = requiredString(entry, "totalResults", path);
        page.searchTerms = requiredString(entry, "searchTerms", path);
        page.count = requiredInteger(entry, "count", path);
        page.startIndex = requiredInteger(entry, "startIndex", path);
        list.append(page);
    }
    return list;
}
} // namespace

GoogleSearchResponse GoogleSearchResponse::decode(const QByteArray& body) {
    const nlohmann::json object = parseObject(body);
    GoogleSearchResponse response;
    if (const nlohmann::json* items = optionalArray(object, "items", {})) {
        const QString arrayPath = QStringLiteral("items");
        QList<GoogleSearchItem> list;
        for (size_t i = 0; i < items->size(); ++i) {
            const QString path = elementPath(arrayPath, i);
            const nlohmann::json& entry = objectElement(*items, i, arrayPath);
            // The values are matched to the members of GoogleSearchItem by position, so this order
            // has to follow its declaration. All four are strings, so the compiler would not
            // notice a swap.
            list.append({requiredString(entry, "title", path), requiredString(entry, "link", path),
                         requiredString(entry, "displayLink", path), requiredString(entry, "snippet", path)});
        }
        // Assigned only when "items" is present; an empty array is stored as an empty list.
        response.items = list;
    }
    // The braces fill the request pages first and the nextPage ones second; either may be absent
    // on its own.
    if (const nlohmann::json* queries = optionalObject(object, "queries", {}))
        response.queries = GoogleSearchQueries{queryPages(*queries, "request"), queryPages(*queries, "nextPage")};
    return response;
}

// The factories below reach this constructor through braced returns, so it must not become
// explicit. Only httpError passes a real status code; the others pass 0.
GoogleClientError::GoogleClientError(Case c, int statusCode, QString message)
    : SearchClientError(std::move(message)), m_case(c), m_statusCode(statusCode) {}

GoogleClientError GoogleClientError::httpError(int statusCode) {
    return {Case::httpError, statusCode, QStringLiteral("HTTP error %1 from Google Custom Search API").arg(statusCode)};
}

GoogleClientError GoogleClientError::decodingError(const QString& description) {
    return {Case::decodingError, 0, QStringLiteral("Failed to decode Google Search response: ") + description};
}

GoogleClientError GoogleClientError::invalidURL() {
    return {Case::invalidURL, 0, QStringLiteral("Invalid URL for Google Custom Search API")};
}

GoogleClientError GoogleClientError::invalidResponse() {
    return {Case::invalidResponse, 0, QStringLiteral("Invalid response from Google Custom Search API")};
}

QString GoogleSearchAPIClient::defaultSearchEngineId() {
    return QStringLiteral(VANTIRO_GOOGLE_SEARCH_ENGINE_ID);
}

GoogleSearchAPIClient::GoogleSearchAPIClient(QString apiKey, QString searchEngineId, QString baseURL)
    : GoogleSearchAPIClient(std::move(apiKey), std::move(searchEngineId), std::move(baseURL), HttpClient::shared()) {}

GoogleSearchAPIClient::GoogleSearchAPIClient(QString apiKey, QString searchEngineId, QString baseURL, HttpClient& http)
    : m_apiKey(std::move(apiKey)), m_searchEngineId(std::move(searchEngineId)), m_baseURL(std::move(baseURL)),
      m_http(&http) {}

QCoro::Task<GoogleSearchResponse> GoogleSearchAPIClient::search(QString query, int num) const {
    HttpRequest request;
    request.method = "GET";
    // The API key is part of this address, so keep request.url out of logs and error texts.
    request.url = searchurl::build(m_baseURL, QStringLiteral("/customsearch/v1"),
                                   {{QStringLiteral("key"), m_apiKey},
                                    {QStringLiteral("cx"), m_searchEngineId},
                                    {QStringLiteral("q"), query},
                                    {QStringLiteral("num"), QString::number(num)}});
    // Tested before sending, so an unusable base address is reported as invalidURL and not as a
    // transport failure.
    if (!request.url.isValid())
        throw GoogleClientError::invalidURL();

    // The client is only pointed to, so it must stay alive until the reply has arrived. The
    // request is moved from and must not be used below.
    const HttpResponse response = co_await m_http->send(std::move(request));
    co_return decodeReply<GoogleSearchResponse, GoogleClientError>(response);
}
